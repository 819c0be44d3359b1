#pragma once
// A large listing's answer written straight as the compact text of its generic value, without
// building that value (a fleet of 100,000 servers as generic values takes hundreds of megabytes and
// most of the call's time). It travels as the call's generic value all the same: a binary value of
// its own subtype, which no JSON answer can be. The bridge sends its text as it is; in-process
// callers turn it back into the generic value with answer_value. The text is the one
// rec::dump_compact gives for that value (rec::append_sorted_compact).
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/huge_pages.hpp"
#include "util/records.hpp"

namespace lib {

inline constexpr std::uint64_t kPreparedAnswerSubtype = 0x4a53;
// The same, for an answer written straight into its buffer: making it freed nothing worth handing
// back to the system, so whoever sends it has no reason to trim the allocator's heaps after it.
inline constexpr std::uint64_t kWrittenAnswerSubtype = 0x4a57;

// The answer carrying this compact JSON text.
inline nlohmann::json prepared_answer_text(std::string_view text) {
  return nlohmann::json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kPreparedAnswerSubtype);
}

// A written answer's buffer starts with this much room for the header line of the message that
// carries it (the bridge's reply head), so that message can be sent from the answer's own buffer
// instead of a copy of its text: a copy of tens of megabytes is fresh memory on whichever thread
// replies, and the allocator keeps such memory in that thread's heap once it has gone.
inline constexpr std::size_t kAnswerHeadRoom = 64;

// One answer buffer kept between large listings. Each fresh buffer of tens of megabytes is memory
// the process maps anew and the kernel zero-fills page by page, which costs more than writing the
// text into it; the last one is kept for the next listing as long as its size fits that listing,
// so what is kept follows the fleet's size (at most one buffer, never more than twice what is used).
class AnswerBuffers {
 public:
  // Buffers smaller than this come from the allocator's heaps cheaply enough.
  static constexpr std::size_t kKeptFrom = std::size_t{1} << 20;
  // An empty buffer for about `expected` bytes (it grows if they are more).
  static std::vector<std::uint8_t> take(std::size_t expected) {
    std::vector<std::uint8_t> b;
    {
      std::lock_guard lock(m());
      b.swap(kept());
    }
    if (!fits(b.capacity(), expected)) std::vector<std::uint8_t>().swap(b);
    if (b.capacity() < expected) {
      b.reserve(expected);
      util::advise_huge_pages(b.data(), b.capacity());
    }
    return b;
  }
  // Keeps the buffer of a written answer once it has been sent.
  static void give_back(nlohmann::json& answer) {
    if (!answer.is_binary()) return;
    auto& bin = answer.get_binary();
    if (!bin.has_subtype() || bin.subtype() != kWrittenAnswerSubtype || !fits(bin.capacity(), bin.size()))
      return;
    std::vector<std::uint8_t> b;
    b.swap(bin);
    b.clear();
    std::lock_guard lock(m());
    kept().swap(b);
  }
  // The capacity of the kept buffer, none when it holds nothing.
  static std::size_t kept_capacity() {
    std::lock_guard lock(m());
    return kept().capacity();
  }

 private:
  static bool fits(std::size_t capacity, std::size_t used) {
    return capacity >= kKeptFrom && capacity <= 2 * used + kKeptFrom;
  }
  static std::mutex& m() {
    static std::mutex mu;
    return mu;
  }
  static std::vector<std::uint8_t>& kept() {
    static std::vector<std::uint8_t> b;
    return b;
  }
};

// The answer for text written into `buffer` (one from AnswerBuffers::take) after kAnswerHeadRoom
// bytes of room, without a copy.
inline nlohmann::json written_answer(std::vector<std::uint8_t> buffer) {
  return nlohmann::json::binary(std::move(buffer), kWrittenAnswerSubtype);
}

inline bool is_written_answer(const nlohmann::json& v) {
  return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kWrittenAnswerSubtype;
}

// A large listing's answer written as it is read, straight into an answer buffer (AnswerBuffers)
// in pieces small enough to stay in the cache: the only large memory the call touches is the answer
// itself, whichever threads the writing runs on.
class AnswerWriter {
 public:
  static constexpr std::size_t kPiece = std::size_t{64} << 10;
  AnswerWriter() = default;
  AnswerWriter(const AnswerWriter&) = delete;
  AnswerWriter& operator=(const AnswerWriter&) = delete;
  // Takes the buffer for about `expected` bytes in all, the first time only: what was written so far
  // waits in the piece until then.
  void expect(std::size_t expected) {
    if (taken_) return;
    answer_ = AnswerBuffers::take(kAnswerHeadRoom + expected);
    answer_.resize(kAnswerHeadRoom, ' ');
    taken_ = true;
  }
  rec::SortedTextWriter& writer() { return w_; }
  std::size_t written() const { return (taken_ ? answer_.size() - kAnswerHeadRoom : 0) + piece_.size(); }
  // The answer for everything written.
  nlohmann::json finish() {
    w_.flush();
    return written_answer(std::move(answer_));
  }

 private:
  void put(std::string_view t) {
    expect(0);
    // Copied as bytes: inserting chars into a byte vector copies them one at a time.
    const auto* b = reinterpret_cast<const std::uint8_t*>(t.data());
    answer_.insert(answer_.end(), b, b + t.size());
  }
  bool taken_ = false;
  std::vector<std::uint8_t> answer_;
  std::string piece_;
  rec::SortedTextWriter w_{piece_, [this](std::string_view t) { put(t); }, kPiece};
};

// Whether the answer's making left freed memory behind that is worth handing back to the system.
inline bool leaves_freed_memory(const nlohmann::json& v) { return !is_written_answer(v); }

// The answer for a record or list of records, as rec::to_value(v) would give it.
template <class T>
nlohmann::json prepared_answer_value(const T& v) {
  std::string text;
  rec::append_sorted_compact(v, text);
  return prepared_answer_text(text);
}

// The text of a prepared answer, or nothing for any other value.
inline std::optional<std::string_view> prepared_text(const nlohmann::json& v) {
  if (!v.is_binary()) return std::nullopt;
  const auto& b = v.get_binary();
  if (!b.has_subtype() || (b.subtype() != kPreparedAnswerSubtype && b.subtype() != kWrittenAnswerSubtype))
    return std::nullopt;
  const std::size_t room = b.subtype() == kWrittenAnswerSubtype ? std::min(kAnswerHeadRoom, b.size()) : 0;
  return std::string_view(reinterpret_cast<const char*>(b.data()) + room, b.size() - room);
}

// The generic value of an answer, prepared or not.
inline nlohmann::json answer_value(nlohmann::json v) {
  if (auto text = prepared_text(v)) return nlohmann::json::parse(*text);
  return v;
}

}  // namespace lib
