/*
 * Takes a support ticket from typed text to a recorded delivery result in three steps. prepare
 * stores it as queued, deliver posts it over HTTP using only its own copies, and record_outcome
 * finds the stored ticket again by id and notes what happened. The id made in prepare ties the
 * steps together and also goes out as clientId. Since deliver never sees the store, its caller
 * must pass the result on to record_outcome.
 */
#include "tickets/tickets.hpp"

#include <nlohmann/json.hpp>

#include "http/http.hpp"
#include "models/unicode_text.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace tickets {

util::Result<models::Ticket> prepare(Store& store, const std::string& subject, const std::string& body,
                                     const std::string& category) {
  // Trimming comes first, so text of nothing but white space counts as empty and outer spaces
  // don't use up the limits.
  const std::string s = models::trim_unicode_ws(subject);
  const std::string b = models::trim_unicode_ws(body);
  if (s.empty() || b.empty()) return util::fail("A ticket needs a subject and a description.");
  if (util::char_count(s) > kMaxSubjectChars) return util::fail("Keep the subject under 120 characters.");
  if (util::char_count(b) > kMaxBodyChars) return util::fail("Keep the description under 4000 characters.");
  models::Ticket t;
  t.id = util::new_id(models::kTicketIdPrefix);
  t.subject = s;
  t.body = b;
  t.category = category;
  t.added_at = util::now_iso();
  t.status = std::string(models::kTicketQueued);
  store.support.tickets.push_back(t);
  if (auto saved = store.save(); !saved) {
    // Takes the ticket out again when saving fails, so a caller told of the failure doesn't find
    // it in the list.
    std::erase_if(store.support.tickets, [&](const models::Ticket& x) { return x.id == t.id; });
    return util::fail(std::move(saved).error());
  }
  return t;
}

// The parameters are taken by value because the coroutine can outlive the caller's variables
// across co_await.
util::Task<util::Result<std::optional<std::string>>> deliver(util::Endpoints endpoints, std::string org_name,
                                                             models::Ticket ticket) {
  // A key-sorted object: the members go out in byte order.
  const nlohmann::json body = {{"addedAt", ticket.added_at},  {"app", kAppTag},        {"body", ticket.body},
                               {"category", ticket.category}, {"clientId", ticket.id}, {"org", org_name},
                               {"subject", ticket.subject}};
  http::Request req;
  req.method = "POST";
  req.url = endpoints.maker_service + "/api/tickets";
  req.headers = {"Content-Type: application/json"};
  // With the replace handler, invalid UTF-8 in the typed text becomes U+FFFD; the default handler
  // would throw.
  req.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  http::Settings s;
  s.limits.connect = std::chrono::milliseconds(20000);
  s.limits.total = std::chrono::milliseconds(20000);
  s.limits.max_body = std::size_t{1} << 20;
  s.ca_file = endpoints.extra_ca_file;
  auto r = co_await util::blocking_cancellable(
      [&](const util::CancelFlag& c) { return http::perform(req, s, &c); });
  if (!r) co_return util::fail("could not reach support: " + r.error().message);
  // A redirect such as 302 counts as a failure here too.
  if (r->status < 200 || r->status > 299)
    co_return util::fail("support returned HTTP " + http::status_text(r->status));
  // Parsing without exceptions turns a malformed answer into a discarded value, which is not an
  // object. The delivery still succeeds, only without a remote id.
  auto j = nlohmann::json::parse(r->body, nullptr, false);
  if (j.is_object() && j.contains("id") && j["id"].is_string())
    co_return std::optional<std::string>(j["id"].get<std::string>());
  co_return std::optional<std::string>{};
}

util::Result<models::Ticket> record_outcome(Store& store, const std::string& id,
                                            const util::Result<std::optional<std::string>>& outcome) {
  models::Ticket* t = nullptr;
  for (auto& x : store.support.tickets)
    if (x.id == id) t = &x;
  // The ticket may have left the list while it was being sent.
  if (!t) return util::fail("No such ticket.");
  if (outcome) {
    t->status = std::string(models::kTicketSent);
    t->remote_id = *outcome;
    t->last_error.reset();
  } else {
    // A failure changes only the error text; status and remote_id stay as they were.
    t->last_error = outcome.error().message;
  }
  models::Ticket copy = *t;
  if (auto saved = store.save(); !saved) return util::fail(std::move(saved).error());
  return copy;
}

}  // namespace tickets
