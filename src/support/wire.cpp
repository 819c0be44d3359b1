/*
 * Builds and parses the byte forms of the support bundle, auth line and frames as strings in
 * memory; the header's templates do the stream reads and writes around it. A bundle is compact
 * JSON, hex-encoded behind a prefix, and decoding peels those layers in reverse, giving nothing at
 * the first that fails. A frame is a type byte, a big-endian 32-bit length and the payload, so the
 * type numbers in encode_frame and frame_from must change together.
 */
#include "support/wire.hpp"

#include <fmt/format.h>

namespace support {
namespace {

void put_be32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string hex_encode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Read as unsigned: where char is signed, a byte of 0x80 or more would shift to a negative
  // index.
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

std::optional<std::string> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "7b" gives 7 and 11, so 7 * 16 + 11 = 123, the byte '{'.
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

std::string encode_bundle(const TokenBundle& bundle) {
  return std::string(kBundlePrefix) + hex_encode(rec::to_compact(bundle));
}

std::optional<TokenBundle> decode_bundle(std::string_view text) {
  if (text.size() < kBundlePrefix.size() || text.substr(0, kBundlePrefix.size()) != kBundlePrefix)
    return std::nullopt;
  auto json = hex_decode(text.substr(kBundlePrefix.size()));
  // Hex can spell any bytes, so the text is checked before the JSON reader sees it.
  if (!json || !util::is_valid_utf8(*json)) return std::nullopt;
  // One object only: the records reader would also take the array form.
  const auto first = json->find_first_not_of(" \t\r\n");
  if (first == std::string::npos || (*json)[first] != '{') return std::nullopt;
  auto bundle = rec::from_text<TokenBundle>(*json);
  if (!bundle) return std::nullopt;
  return std::move(*bundle);
}

std::string frame_too_large(std::uint64_t length) {
  return fmt::format("frame too large: {} bytes (cap {})", length, kMaxFramePayload);
}

std::string encode_frame(const SupportFrame& frame) {
  std::string out;
  if (const auto* d = std::get_if<DataFrame>(&frame)) {
    std::string_view rest = d->bytes;
    // The body runs before the test, so empty data still gets its header; 150,000 bytes become
    // frames of 65,536, 65,536 and 18,928.
    do {
      const std::string_view piece = rest.substr(0, kDataPiece);
      out.push_back('\0');
      put_be32(out, static_cast<std::uint32_t>(piece.size()));
      out.append(piece);
      rest.remove_prefix(piece.size());
    } while (!rest.empty());
  } else if (const auto* r = std::get_if<ResizeFrame>(&frame)) {
    out.push_back('\1');
    put_be32(out, 4);
    // High byte first: 300 columns go out as 1 and 44.
    out.push_back(static_cast<char>(r->cols >> 8));
    out.push_back(static_cast<char>(r->cols));
    out.push_back(static_cast<char>(r->rows >> 8));
    out.push_back(static_cast<char>(r->rows));
  } else {
    out.push_back('\2');
    put_be32(out, 0);
  }
  return out;
}

util::Result<SupportFrame> frame_from(std::uint8_t type, std::string payload) {
  switch (type) {
    case 0:
      return SupportFrame(DataFrame{std::move(payload)});
    case 1: {
      if (payload.size() != 4) return util::fail("malformed resize frame");
      // Without the unsigned step a signed 0xc8 would widen to 0xffc8 and overwrite the high byte.
      auto b = [&](std::size_t i) {
        return static_cast<std::uint16_t>(static_cast<unsigned char>(payload[i]));
      };
      return SupportFrame(ResizeFrame{static_cast<std::uint16_t>(b(0) << 8 | b(1)),
                                      static_cast<std::uint16_t>(b(2) << 8 | b(3))});
    }
    // A close is accepted with any payload, which is dropped.
    case 2:
      return SupportFrame(CloseFrame{});
    default:
      return util::fail(fmt::format("unknown frame type {}", type));
  }
}

// No terminator follows: the length alone tells the reader where the secret ends.
std::string auth_line(std::string_view secret) {
  std::string out;
  put_be32(out, static_cast<std::uint32_t>(secret.size()));
  out.append(secret);
  return out;
}

std::string auth_refusal(std::string_view message) {
  // read_auth_status takes any nonzero status as a refusal and reads on; acceptance is a lone zero
  // byte.
  std::string out(1, '\1');
  put_be32(out, static_cast<std::uint32_t>(message.size()));
  out.append(message);
  return out;
}

}  // namespace support
