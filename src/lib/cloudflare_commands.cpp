// Wires the Cloudflare bodies into the core's gated command table: every command reads its
// arguments, then builds a fresh client from the stored token inside its body. Administrators
// only (the gate's default for these names).
#include "lib/cloudflare_commands.hpp"

#include <string>
#include <vector>

#include "cloudflare/services.hpp"

namespace lib {
namespace {
using util::Task;

// A zone's records written into the answer page by page as they are read: the zone's records are
// never all held as records, only the answer's text, in one buffer that the next listing reuses.
Task<CommandResult> records_answer(cloudflare::Services& s, std::string zone_id) {
  // Lives in the coroutine's frame, so it survives the suspensions between pages. The array is
  // opened here and closed after the last page, so a zone without records answers an empty array.
  AnswerWriter out;
  out.writer().begin_array();
  // Borrows `out` by reference, which holds because the listing is awaited to its end in this same
  // coroutine. The size estimate scales what is written so far by the page count and adds a
  // thirty-second as margin: a first page of 32,000 bytes out of 10 pages asks for 320,000 + 1,000
  // = 321,000 bytes.
  cloudflare::RecordPageFn write = [&out](std::span<const cloudflare::DnsRecord> page, std::uint64_t pages) {
    for (const auto& r : page) rec::Codec<cloudflare::DnsRecord>::write(out.writer(), r);
    // After the first page, room for them all.
    out.expect(out.written() * pages + out.written() / 32);
  };
  // A page that fails ends the call with the error; the text written so far, an array still open,
  // is dropped with the writer and never reaches the page.
  BV_CO_TRY_VOID(co_await cloudflare::list_records(s, std::move(zone_id), std::move(write)));
  out.writer().end_array();
  co_return out.finish();
}

}  // namespace

// Each wrapper reads all its arguments before it calls its body, so a missing or malformed one is
// answered without any request to Cloudflare. Arguments are read in the order written, and the
// first bad one decides the error.
void register_cloudflare_commands(AppState& state, std::shared_ptr<logs::Host> logs,
                                  const AddCommandFn& add) {
  // One Services object serves all the commands; each lambda holds a share, so it lives as long as
  // any of them. It is built from the members of `state`, which must stay in place for as long as
  // the commands are registered.
  auto services = std::make_shared<cloudflare::Services>(cloudflare::Services{
      state.store_lock, state.store, state.record_zones, state.cf_accounts, std::move(logs)});
  add("list_zones", [services](Args) -> Task<CommandResult> {
    co_return answer(co_await cloudflare::list_zones(*services));
  });
  // The hours are passed on as read; a limit on the period is for the body to set.
  add("zone_analytics", [services](Args a) -> Task<CommandResult> {
    BV_ARG(zone_id, std::string, "zoneId");
    BV_ARG(since_hours, std::uint32_t, "sinceHours");
    co_return answer(co_await cloudflare::zone_analytics(*services, std::move(zone_id), since_hours));
  });
  // Does not go through answer() like the others: records_answer already gives a finished
  // CommandResult, written as text, so a large zone is not built up as a JSON value first.
  add("list_records", [services](Args a) -> Task<CommandResult> {
    BV_ARG(zone_id, std::string, "zoneId");
    co_return co_await records_answer(*services, std::move(zone_id));
  });
  add("add_record", [services](Args a) -> Task<CommandResult> {
    BV_ARG(rec, cloudflare::DnsRecordInput, "rec");
    co_return answer(co_await cloudflare::add_record(*services, std::move(rec)));
  });
  // Takes the whole record and no separate id or zone argument, so the record itself must say
  // which one is to be changed.
  add("update_record", [services](Args a) -> Task<CommandResult> {
    BV_ARG(record, cloudflare::DnsRecord, "record");
    co_return answer(co_await cloudflare::update_record(*services, std::move(record)));
  });
  // Only the record's id arrives, so finding the zone it belongs to is left to the body.
  add("delete_record", [services](Args a) -> Task<CommandResult> {
    BV_ARG(record_id, std::string, "recordId");
    co_return answer(co_await cloudflare::delete_record(*services, std::move(record_id)));
  });
  // One source record, any number of target zones. The mode is passed as plain text, and this
  // wrapper does not reject an unknown one.
  add("transfer_record", [services](Args a) -> Task<CommandResult> {
    BV_ARG(record_id, std::string, "recordId");
    BV_ARG(targets, std::vector<std::string>, "targetZoneIds");
    BV_ARG(mode, std::string, "mode");
    co_return answer(
        co_await cloudflare::transfer_record(*services, std::move(record_id), std::move(targets), std::move(mode)));
  });
  add("export_dns", [services](Args a) -> Task<CommandResult> {
    BV_ARG(zone_id, std::string, "zoneId");
    co_return answer(co_await cloudflare::export_dns(*services, std::move(zone_id)));
  });
  // The zone file comes as its text, not as a path. The proxied flag is required: leaving it out
  // is an error, not a silent false.
  add("import_dns", [services](Args a) -> Task<CommandResult> {
    BV_ARG(zone_id, std::string, "zoneId");
    BV_ARG(bind, std::string, "bind");
    BV_ARG(proxied, bool, "proxied");
    co_return answer(
        co_await cloudflare::import_dns(*services, std::move(zone_id), std::move(bind), proxied));
  });
  add("set_ssl_mode", [services](Args a) -> Task<CommandResult> {
    BV_ARG(zone_id, std::string, "zoneId");
    BV_ARG(mode, std::string, "mode");
    co_return answer(co_await cloudflare::set_ssl_mode(*services, std::move(zone_id), std::move(mode)));
  });
  // One operation name applies to the whole list of zones, and the call gives a single answer for
  // them all. Neither the name nor an empty list is checked here.
  add("batch_operation", [services](Args a) -> Task<CommandResult> {
    BV_ARG(op, std::string, "op");
    BV_ARG(zone_ids, std::vector<std::string>, "zoneIds");
    co_return answer(co_await cloudflare::batch_operation(*services, std::move(op), std::move(zone_ids)));
  });
  add("list_waf_rulesets", [services](Args a) -> Task<CommandResult> {
    BV_ARG(zone_id, std::string, "zoneId");
    co_return answer(co_await cloudflare::list_waf_rulesets(*services, std::move(zone_id)));
  });
  add("list_certificates", [services](Args a) -> Task<CommandResult> {
    BV_ARG(zone_id, std::string, "zoneId");
    co_return answer(co_await cloudflare::list_certificates(*services, std::move(zone_id)));
  });
  // The scope is read as a record, so one that does not decode is answered before anything is
  // purged.
  add("purge_cache", [services](Args a) -> Task<CommandResult> {
    BV_ARG(zone_ids, std::vector<std::string>, "zoneIds");
    BV_ARG(scope, cloudflare::PurgeScope, "scope");
    co_return answer(co_await cloudflare::purge_cache(*services, std::move(zone_ids), std::move(scope)));
  });
  add("list_zone_settings", [services](Args a) -> Task<CommandResult> {
    BV_ARG(zone_id, std::string, "zoneId");
    co_return answer(co_await cloudflare::list_zone_settings(*services, std::move(zone_id)));
  });
  // The value is always a string here, also for settings that are numbers or switches; any
  // conversion is up to the body.
  add("set_zone_setting", [services](Args a) -> Task<CommandResult> {
    BV_ARG(zone_id, std::string, "zoneId");
    BV_ARG(setting_id, std::string, "settingId");
    BV_ARG(value, std::string, "value");
    co_return answer(co_await cloudflare::set_zone_setting(*services, std::move(zone_id),
                                                           std::move(setting_id), std::move(value)));
  });
  // A call without a zone is valid: the body then gets an empty optional. A zoneId that is present
  // but malformed still ends the call with the reader's sentence.
  add("list_access_rules", [services](Args a) -> Task<CommandResult> {
    BV_OPT_ARG(zone_id, std::string, "zoneId");
    co_return answer(co_await cloudflare::list_access_rules(*services, std::move(zone_id)));
  });
  // The input is required and the zone optional; the body receives the absence of a zone as such,
  // never as an empty string put in by this wrapper.
  add("add_access_rule", [services](Args a) -> Task<CommandResult> {
    BV_ARG(input, cloudflare::AccessRuleInput, "input");
    BV_OPT_ARG(zone_id, std::string, "zoneId");
    co_return answer(co_await cloudflare::add_access_rule(*services, std::move(input), std::move(zone_id)));
  });
  // Needs the rule's id, while the zone may again be left out; the body gets both and decides
  // where to look for the rule.
  add("remove_access_rule", [services](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "id");
    BV_OPT_ARG(zone_id, std::string, "zoneId");
    co_return answer(co_await cloudflare::remove_access_rule(*services, std::move(id), std::move(zone_id)));
  });
}

}  // namespace lib
