// The bundle's byte layout, its payload cipher and compression, and the two ways of protecting
// the data key. Every buffer that holds a key, a password, a key file or plaintext is a
// SecretBytes, so it is wiped when released on every path, failures included.
#include "backup/bundle.hpp"

#include <argon2.h>
#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sched.h>
#include <sodium.h>
#include <sys/mman.h>
#include <zlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "util/base64.hpp"
#include "util/hkdf.hpp"
#include "util/ids.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace backup {
namespace {

constexpr std::size_t kKeyLen = 32;
constexpr std::size_t kNonceLen = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagLen = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t kSaltLen = 16;
constexpr std::size_t kPointLen = 65;
// Both labels are part of the format: every build that reads bundles uses exactly these bytes.
constexpr std::string_view kEcdhInfoLabel = "brevane-bundle-v1/ecdh-p256-hkdf256";  // 35 bytes
constexpr std::string_view kWrapAadPrefix = "brevane-bundle-1:";                    // 17 bytes
static_assert(kEcdhInfoLabel.size() == 35);
static_assert(kWrapAadPrefix.size() == 17);

constexpr std::string_view kWrongPassword = "wrong password or corrupt bundle";
constexpr std::string_view kWrongKeyFile = "wrong key file or corrupt bundle";
constexpr std::string_view kNeedsKeyFile =
    "this bundle is protected by a CERTIFICATE \u2014 choose the matching .bvkey.pem key file to import it";
constexpr std::string_view kUnsigned =
    "this bundle carries no signature of its key file, so anyone who has seen a bundle of that key file "
    "could "
    "have made it; nothing was imported";
constexpr std::string_view kNeedsPassword =
    "this bundle is protected by a PASSWORD \u2014 enter the export password to import it";

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// The newest queued OpenSSL reason, for the "{}" of the generation messages.
std::string ssl_cause() {
  unsigned long e = ERR_get_error();
  unsigned long last = e;
  while (e) {
    last = e;
    e = ERR_get_error();
  }
  if (!last) return "unknown OpenSSL error";
  char buf[256];
  ERR_error_string_n(last, buf, sizeof buf);
  return buf;
}

template <class B>
std::string_view view(const B& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

// A P-256 public key from an uncompressed point; null when the bytes are not a point of the curve.
Pkey p256_public(const Bytes& point) {
  if (point.size() != kPointLen || point[0] != 0x04) return nullptr;
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0) return nullptr;
  char group[] = "prime256v1";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                         OSSL_PARAM_construct_octet_string(
                             OSSL_PKEY_PARAM_PUB_KEY, const_cast<std::uint8_t*>(point.data()), point.size()),
                         OSSL_PARAM_construct_end()};
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) <= 0) {
    ERR_clear_error();
    return nullptr;
  }
  Pkey key(raw);
  PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  return key;
}

Bytes public_point_of(EVP_PKEY* key) {
  Bytes out(kPointLen);
  std::size_t n = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, out.data(), out.size(), &n) !=
          1 ||
      n != kPointLen || out[0] != 0x04) {
    ERR_clear_error();
    return {};
  }
  return out;
}

bool is_p256(EVP_PKEY* key) {
  if (!EVP_PKEY_is_a(key, "EC")) return false;
  char group[64] = {0};
  std::size_t n = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &n) != 1)
    return false;
  return std::string_view(group, n) == "prime256v1";
}

std::optional<SecretBytes> ecdh(EVP_PKEY* mine, EVP_PKEY* theirs) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, mine, nullptr));
  std::size_t n = 0;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_derive_set_peer(ctx.get(), theirs) <= 0 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &n) <= 0 || n != kKeyLen) {
    ERR_clear_error();
    return std::nullopt;
  }
  SecretBytes out(n);
  if (EVP_PKEY_derive(ctx.get(), out.data(), &n) <= 0 || n != kKeyLen) {
    ERR_clear_error();
    return std::nullopt;
  }
  return out;
}

// A certificate-mode bundle's signature covers a label, the length and bytes of the header without
// its signature member and the encrypted payload without its tag (the tag is computed over the
// header that holds the signature, so it cannot be signed; the signed header's wrapped key and
// the AEAD over the stored header already bind it).
constexpr std::string_view kSignatureLabel = "brevane-bundle-1/signature";
constexpr std::string_view kSignatureMember = ",\"signature\":\"";

struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

bool digest_bundle(EVP_MD_CTX* ctx, std::string_view header, std::string_view cipher, bool signing) {
  std::uint8_t len[4];
  for (std::size_t i = 0; i < 4; ++i) len[i] = static_cast<std::uint8_t>(header.size() >> (24 - 8 * i));
  auto update = [&](const void* data, std::size_t n) {
    return (signing ? EVP_DigestSignUpdate(ctx, data, n) : EVP_DigestVerifyUpdate(ctx, data, n)) == 1;
  };
  return update(kSignatureLabel.data(), kSignatureLabel.size()) && update(len, sizeof len) &&
         update(header.data(), header.size()) && update(cipher.data(), cipher.size());
}

std::optional<std::string> sign_bundle(EVP_PKEY* key, std::string_view header, std::string_view cipher) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  std::size_t n = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      !digest_bundle(ctx.get(), header, cipher, true) || EVP_DigestSignFinal(ctx.get(), nullptr, &n) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  Bytes sig(n);
  if (EVP_DigestSignFinal(ctx.get(), sig.data(), &n) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  return util::base64_encode(sig.data(), n);
}

bool signature_holds(EVP_PKEY* key, std::string_view header, std::string_view cipher, const Bytes& sig) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  const bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
                  digest_bundle(ctx.get(), header, cipher, false) &&
                  EVP_DigestVerifyFinal(ctx.get(), sig.data(), sig.size()) == 1;
  ERR_clear_error();
  return ok;
}

// The header as signed: the stored one with its signature member, which must end it exactly as
// the writer put it, taken out. Nothing when the header is not in that form.
std::optional<std::string> header_as_signed(std::string_view stored, std::string_view signature) {
  const std::string tail = std::string(kSignatureMember) + std::string(signature) + "\"}";
  if (stored.size() <= tail.size() || !stored.ends_with(tail)) return std::nullopt;
  return std::string(stored.substr(0, stored.size() - tail.size())) + "}";
}

Bytes random_of(std::size_t n) {
  Bytes b(n);
  util::random_bytes(b.data(), n);
  return b;
}

int refuse_passphrase(char*, int, int, void*) {
  return -1;
}

Pkey read_pem_private(std::string_view block) {
  Bio bio(BIO_new_mem_buf(block.data(), static_cast<int>(block.size())));
  if (!bio) return nullptr;
  // A passphrase callback that refuses, so an encrypted block never prompts on the terminal.
  Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, refuse_passphrase, nullptr));
  ERR_clear_error();
  if (key && !is_p256(key.get())) return nullptr;
  return key;
}

}  // namespace

void wipe_memory(void* p, std::size_t n) {
  if (p && n) sodium_memzero(p, n);
}

namespace {
constexpr std::size_t kMappedFrom = std::size_t{8} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
std::size_t mapped_size(std::size_t bytes) {
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}
}  // namespace

void* secret_allocate(std::size_t bytes) {
  if (bytes < kMappedFrom) return ::operator new(bytes);
  void* p = ::mmap(nullptr, mapped_size(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  (void)::madvise(p, mapped_size(bytes), MADV_HUGEPAGE);  // without them, ordinary pages
  return p;
}

void secret_release(void* p, std::size_t bytes) {
  if (!p) return;
  wipe_memory(p, bytes);
  if (bytes < kMappedFrom)
    ::operator delete(p);
  else
    ::munmap(p, mapped_size(bytes));
}

SecretBytes secret_from(std::string_view text) {
  return SecretBytes(text.begin(), text.end());
}
std::string_view as_text(const SecretBytes& b) {
  return view(b);
}

std::string_view mode_name(BackupMode m) {
  return m == BackupMode::password ? "password" : "certificate";
}

namespace {
// The library picks its fastest cipher code for this processor at initialisation; until then it
// runs its portable code, several times slower.
void ready_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();  // no usable random source: nothing here can be safe
  });
}

// The ciphertext and its tag written at `out`, which has room for plain_len + kTagLen bytes.
util::Result<void> seal_into(std::uint8_t* out, const std::uint8_t* key, std::size_t key_len,
                             const std::uint8_t* nonce, std::string_view aad, const std::uint8_t* plain,
                             std::size_t plain_len) {
  if (key_len != kKeyLen) return util::fail("internal key size error");
  ready_sodium();
  unsigned long long n = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(out, &n, plain, plain_len,
                                                 reinterpret_cast<const unsigned char*>(aad.data()),
                                                 aad.size(), nullptr, nonce, key) != 0 ||
      n != plain_len + kTagLen)
    return util::fail("encryption failed");
  return {};
}
}  // namespace

util::Result<Bytes> seal_bytes(const std::uint8_t* key, std::size_t key_len, const std::uint8_t* nonce,
                               std::string_view aad, const std::uint8_t* plain, std::size_t plain_len) {
  if (key_len != kKeyLen) return util::fail("internal key size error");
  Bytes out(plain_len + kTagLen);
  if (auto sealed = seal_into(out.data(), key, key_len, nonce, aad, plain, plain_len); !sealed)
    return util::fail(std::move(sealed).error());
  return out;
}

// XChaCha20-Poly1305 as RFC 8439 builds it on ChaCha20 and the XChaCha20 draft extends it: the
// payload is XORed with the key stream from block 1 on, and block 0 keys Poly1305 over the padded
// associated data, the padded ciphertext and both lengths.
void encrypt_stream(std::uint8_t* out, const std::uint8_t* plain, std::size_t len, const std::uint8_t* key,
                    const std::uint8_t* nonce) {
  ready_sodium();
  crypto_stream_xchacha20_xor_ic(out, plain, len, nonce, 1, key);
}

std::array<std::uint8_t, 16> stream_tag(const std::uint8_t* key, const std::uint8_t* nonce,
                                        std::string_view aad, const std::uint8_t* cipher, std::size_t len) {
  ready_sodium();
  std::array<std::uint8_t, 64> block0{};
  crypto_stream_xchacha20(block0.data(), block0.size(), nonce, key);
  crypto_onetimeauth_poly1305_state state;
  crypto_onetimeauth_poly1305_init(&state, block0.data());
  static constexpr std::uint8_t kZeros[16] = {};
  std::uint8_t lengths[16];
  for (int i = 0; i < 8; ++i) {
    lengths[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(aad.size()) >> (8 * i));
    lengths[8 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(len) >> (8 * i));
  }
  crypto_onetimeauth_poly1305_update(&state, reinterpret_cast<const unsigned char*>(aad.data()), aad.size());
  crypto_onetimeauth_poly1305_update(&state, kZeros, (16 - aad.size() % 16) % 16);
  crypto_onetimeauth_poly1305_update(&state, cipher, len);
  crypto_onetimeauth_poly1305_update(&state, kZeros, (16 - len % 16) % 16);
  crypto_onetimeauth_poly1305_update(&state, lengths, sizeof lengths);
  std::array<std::uint8_t, 16> tag{};
  crypto_onetimeauth_poly1305_final(&state, tag.data());
  sodium_memzero(block0.data(), block0.size());
  sodium_memzero(&state, sizeof state);
  return tag;
}

std::optional<SecretBytes> open_bytes(const std::uint8_t* key, std::size_t key_len, const std::uint8_t* nonce,
                                      std::size_t nonce_len, std::string_view aad, const std::uint8_t* cipher,
                                      std::size_t cipher_len) {
  if (key_len != kKeyLen || nonce_len != kNonceLen || cipher_len < kTagLen) return std::nullopt;
  ready_sodium();
  SecretBytes out(cipher_len - kTagLen);
  unsigned long long n = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &n, nullptr, cipher, cipher_len,
                                                 reinterpret_cast<const unsigned char*>(aad.data()),
                                                 aad.size(), nonce, key) != 0)
    return std::nullopt;
  out.resize(n);
  return out;
}

namespace {

// Large payloads are compressed in independent pieces on several threads, joined into one raw
// DEFLATE stream: every piece but the last ends on a byte boundary with a sync flush (an empty
// stored block, not final), the last with the final block, and each piece starts primed with the
// 32 KiB of input before it, so back references work as in one stream and any inflater reads the
// whole. A payload of one piece compresses exactly as one stream would.
constexpr std::size_t kDeflatePiece = std::size_t{1} << 20;
constexpr std::size_t kDeflateWindow = 32768;

struct Piece {
  SecretBytes out;
  std::string error;  // set when the piece failed
};

// Consecutive parts read as one text without joining them.
class Joined {
 public:
  explicit Joined(std::span<const std::string_view> parts) {
    for (const auto part : parts) {
      if (part.empty()) continue;
      starts_.push_back(size_);
      parts_.push_back(part);
      size_ += part.size();
    }
  }
  std::size_t size() const { return size_; }
  // The bytes [from, to): in place when one part holds them all, else copied into `room`.
  std::string_view range(std::size_t from, std::size_t to, SecretBytes& room) const {
    if (from == to) return {};
    std::size_t i =
        static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), from) - starts_.begin()) -
        1;
    if (to - starts_[i] <= parts_[i].size()) return parts_[i].substr(from - starts_[i], to - from);
    room.resize(to - from);
    for (std::size_t at = from; at < to; ++i) {
      const std::size_t offset = at - starts_[i];
      const std::size_t n = std::min(parts_[i].size() - offset, to - at);
      std::memcpy(room.data() + (at - from), parts_[i].data() + offset, n);
      at += n;
    }
    return view(room);
  }

 private:
  std::vector<std::string_view> parts_;
  std::vector<std::size_t> starts_;
  std::size_t size_ = 0;
};

// A compressing thread's buffers, kept from one piece to the next.
struct Scratch {
  SecretBytes out;
  SecretBytes input;       // a piece's bytes when they span parts
  SecretBytes dictionary;  // the same for the window before it
};

void deflate_piece(const Joined& whole, std::size_t begin, std::size_t end, Scratch& scratch, Piece& piece) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    piece.error = z.msg ? z.msg : "zlib could not start";
    return;
  }
  const bool last = end == whole.size();
  if (begin > 0) {
    const std::size_t from = begin > kDeflateWindow ? begin - kDeflateWindow : 0;
    const std::string_view window = whole.range(from, begin, scratch.dictionary);
    deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(window.data()), static_cast<uInt>(window.size()));
  }
  const std::string_view input = whole.range(begin, end, scratch.input);
  // The bound covers the stream's end; a sync flush adds at most a few bytes more.
  scratch.out.resize(deflateBound(&z, input.size()) + 64);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  z.avail_in = static_cast<uInt>(input.size());
  z.next_out = scratch.out.data();
  z.avail_out = static_cast<uInt>(scratch.out.size());
  const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  const bool done = last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0 && z.avail_out > 0;
  if (!done) piece.error = z.msg ? z.msg : "the stream did not finish";
  const std::size_t written = z.total_out;
  deflateEnd(&z);
  if (done) piece.out.assign(scratch.out.begin(), scratch.out.begin() + static_cast<std::ptrdiff_t>(written));
}

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

util::Result<SecretBytes> deflate_raw(std::string_view bytes) {
  return deflate_raw(std::span<const std::string_view>(&bytes, 1));
}

namespace {
// The pieces [first, count) of `bytes`, compressed on up to one thread per usable core.
util::Result<std::vector<SecretBytes>> deflate_pieces(const Joined& bytes, std::size_t first, std::size_t count) {
  std::vector<Piece> pieces(count - first);
  std::atomic<std::size_t> next{first};
  auto work = [&] {
    Scratch scratch;
    for (std::size_t i = next++; i < count; i = next++)
      deflate_piece(bytes, i * kDeflatePiece, std::min(bytes.size(), (i + 1) * kDeflatePiece), scratch,
                    pieces[i - first]);
  };
  {
    // At most one piece in flight per thread: memory beyond the output is a piece's scratch each.
    const unsigned threads =
        static_cast<unsigned>(std::min<std::size_t>(std::min(usable_cores(), 16u), count - first));
    std::vector<std::jthread> workers;
    for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work);
    if (first < count) work();
  }
  std::vector<SecretBytes> out;
  out.reserve(pieces.size());
  for (auto& p : pieces) {
    if (!p.error.empty()) return util::fail("compression failed", p.error);
    out.push_back(std::move(p.out));
  }
  return out;
}

std::size_t piece_count(std::size_t size) {
  return std::max<std::size_t>(1, (size + kDeflatePiece - 1) / kDeflatePiece);
}

// The pieces of `bytes` after the `done` ones, which compressed how the same bytes begin.
util::Result<SecretBytes> deflate_after(std::span<const std::string_view> parts, std::vector<SecretBytes> done) {
  const Joined bytes(parts);
  const std::size_t count = piece_count(bytes.size());
  if (done.size() >= count) return util::fail("compression failed", "the opening covers the whole payload");
  auto rest = deflate_pieces(bytes, done.size(), count);
  if (!rest) return util::fail(std::move(rest).error());
  if (done.empty() && rest->size() == 1) return std::move(rest->front());
  std::size_t total = 0;
  for (const auto& p : done) total += p.size();
  for (const auto& p : *rest) total += p.size();
  SecretBytes out;
  out.reserve(total);
  for (auto* list : {&done, &*rest})
    for (auto& p : *list) {
      out.insert(out.end(), p.begin(), p.end());
      SecretBytes().swap(p);
    }
  return out;
}
}  // namespace

util::Result<SecretBytes> deflate_raw(std::span<const std::string_view> parts) {
  return deflate_after(parts, {});
}

std::optional<SecretBytes> inflate(std::string_view bytes, std::size_t cap) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  // Inflated straight into the answer, which starts at a few times the input (payloads of text
  // shrink about that much) and doubles when full, never beyond the cap: the output is copied only
  // when it grows, not once per working block.
  SecretBytes out(std::min(cap, std::max<std::size_t>(bytes.size() * 4, 65536)));
  std::size_t filled = 0;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  bool ok = true;
  while (filled < cap) {
    if (filled == out.size()) {
      SecretBytes bigger(std::min(cap, out.size() * 2));
      std::memcpy(bigger.data(), out.data(), filled);
      out.swap(bigger);  // the smaller buffer is wiped as it goes
    }
    const std::size_t room = std::min<std::size_t>(out.size() - filled, std::numeric_limits<uInt>::max());
    z.next_out = out.data() + filled;
    z.avail_out = static_cast<uInt>(room);
    const int rc = ::inflate(&z, Z_NO_FLUSH);
    filled += room - z.avail_out;
    if (rc == Z_STREAM_END) break;
    // No input left before the end of the stream, or a damaged stream.
    if (rc != Z_OK) {
      ok = false;
      break;
    }
  }
  inflateEnd(&z);
  if (!ok) return std::nullopt;
  out.resize(filled);
  return out;
}

namespace {

// Past the bytes of a string that are neither a quote nor a backslash.
const char* skip_plain(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int hit = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    if (hit) return p + __builtin_ctz(static_cast<unsigned>(hit));
    p += 16;
  }
#endif
  while (p < end && *p != '"' && *p != '\\') ++p;
  return p;
}

// Reads a text as the records writer would have written it; any byte it would have written
// otherwise ends the check.
class CanonicalReader {
 public:
  explicit CanonicalReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool literal(std::string_view s) {
    if (static_cast<std::size_t>(end_ - p_) < s.size() || std::memcmp(p_, s.data(), s.size()) != 0)
      return false;
    p_ += s.size();
    return true;
  }
  bool at_end() const { return p_ == end_; }

  // An object key: text the writer copies as it is (no escapes), so its bytes order as its value.
  bool key(std::string_view& out) {
    if (!literal("\"")) return false;
    const char* start = p_;
    p_ = plain_run(p_);
    if (p_ == end_ || *p_ != '"') return false;
    out = std::string_view(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    return literal(":") && util::is_valid_utf8(out);
  }

  // A string value with exactly the writer's escapes.
  bool string() {
    if (!literal("\"")) return false;
    const char* start = p_;
    for (;;) {
      p_ = plain_run(p_);
      if (p_ == end_) return false;
      if (*p_ == '"') break;
      if (*p_ != '\\' || end_ - p_ < 2) return false;  // a raw control character
      switch (p_[1]) {
        case '"':
        case '\\':
        case 'n':
        case 'r':
        case 't':
        case 'b':
        case 'f':
          p_ += 2;
          break;
        case 'u': {
          // Only control characters without a short form, in lower-case hex.
          static constexpr std::string_view hex = "0123456789abcdef";
          if (end_ - p_ < 6 || p_[2] != '0' || p_[3] != '0' || (p_[4] != '0' && p_[4] != '1')) return false;
          const auto low = hex.find(p_[5]);
          if (low == std::string_view::npos) return false;
          const auto c = static_cast<unsigned>((p_[4] - '0') * 16 + low);
          if (c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') return false;
          p_ += 6;
          break;
        }
        default:
          return false;
      }
    }
    // Escapes are ASCII: the raw bytes are valid UTF-8 exactly when the whole token is.
    const bool valid = util::is_valid_utf8(std::string_view(start, static_cast<std::size_t>(p_ - start)));
    ++p_;
    return valid;
  }

  // Any value of a generic map: strings, integers, literals, arrays and objects.
  bool value(int depth) {
    if (p_ == end_ || depth > kDepth) return false;
    switch (*p_) {
      case '"':
        return string();
      case '{':
        return object(depth, [&] { return value(depth + 1); });
      case '[': {
        ++p_;
        if (literal("]")) return true;
        do {
          if (!value(depth + 1)) return false;
        } while (literal(","));
        return literal("]");
      }
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return integer();
    }
  }

  // An object whose keys ascend strictly (as a sorted map writes them, with no key twice).
  template <class Member>
  bool object(int depth, Member member, std::size_t* count = nullptr) {
    if (depth > kDepth || !literal("{")) return false;
    if (literal("}")) return true;
    std::string_view last;
    bool first = true;
    do {
      std::string_view k;
      if (!key(k) || (!first && !(last < k))) return false;
      first = false;
      last = k;
      if (!member()) return false;
      if (count) ++*count;
    } while (literal(","));
    return literal("}");
  }

 private:
  // Nesting the fast path takes; anything deeper is read the record's way, under its own limit.
  static constexpr int kDepth = 64;

  // Past the bytes the writer copies as they are: up to a quote, a backslash or a control byte.
  const char* plain_run(const char* p) const {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), limit = _mm_set1_epi8(0x1f);
    while (end_ - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // Unsigned bytes up to 0x1f: the control characters (bytes above 0x7f are text here).
      const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, limit), v);
      const int hit = _mm_movemask_epi8(
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control));
      if (hit) return p + __builtin_ctz(static_cast<unsigned>(hit));
      p += 16;
    }
#endif
    for (; p < end_; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\' || c < 0x20) return p;
    }
    return p;
  }

  // -?(0|[1-9][0-9]*) of at most 18 digits, so that it reads back as the same integer; "-0",
  // fractions and exponents are written otherwise.
  bool integer() {
    const char* start = p_;
    const bool negative = literal("-");
    const char* digits = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    const auto n = p_ - digits;
    if (n == 0 || n > 18 || (digits[0] == '0' && (n > 1 || negative))) return false;
    if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    return p_ > start;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

std::optional<std::size_t> last_top_level_member(std::string_view json, std::string_view marker) {
  std::optional<std::size_t> found;
  int depth = 0;
  const char* const begin = json.data();
  const char* const end = begin + json.size();
  for (const char* p = begin; p < end; ++p) {
    switch (*p) {
      case '"':
        // To the closing quote: past every escaped character.
        for (++p; p < end; ++p) {
          p = skip_plain(p, end);
          if (p == end || *p == '"') break;
          if (*p == '\\') ++p;
        }
        if (p == end) return found;
        break;
      case '{':
      case '[':
        ++depth;
        break;
      case '}':
      case ']':
        --depth;
        break;
      case ',':
        if (depth == 1 && static_cast<std::size_t>(end - p) >= marker.size() &&
            std::memcmp(p, marker.data(), marker.size()) == 0)
          found = static_cast<std::size_t>(p - begin);
        break;
      default:
        break;
    }
  }
  return found;
}

namespace {

// The pretty layout of a compact text in the written form: the line breaks, indents and spaces the
// pretty writer puts between the same tokens, which are copied as they are.
std::string pretty_layout(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  std::size_t depth = 0;
  auto line = [&] {
    out += '\n';
    out.append(2 * depth, ' ');
  };
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char c = *p;
    switch (c) {
      case '"': {
        const char* start = p++;
        // Every backslash of the written form starts an escape of one more character at least.
        for (p = skip_plain(p, end); *p != '"'; p = skip_plain(p + 2, end)) {
        }
        out.append(start, ++p);
        if (p < end && *p == ':') {
          out += ": ";
          ++p;
        }
        break;
      }
      case '{':
      case '[':
        if (p + 1 < end && (p[1] == '}' || p[1] == ']')) {
          out.append(p, 2);
          p += 2;
          break;
        }
        out += c;
        ++depth;
        line();
        ++p;
        break;
      case '}':
      case ']':
        --depth;
        line();
        out += c;
        ++p;
        break;
      case ',':
        out += ',';
        line();
        ++p;
        break;
      default: {
        const char* start = p;
        while (p < end && *p != ',' && *p != '}' && *p != ']') ++p;
        out.append(start, p);
      }
    }
  }
  return out;
}

}  // namespace

util::Result<std::string> store_file_text(std::string_view member) {
  CanonicalReader r(member);
  if (r.value(0) && r.at_end()) return pretty_layout(member);
  auto value = rec::parse_value(member);
  if (!value) return util::fail(std::move(value).error());
  return rec::dump_pretty(*value);
}

std::optional<std::size_t> canonical_section(std::string_view text) {
  CanonicalReader r(text);
  std::size_t secrets = 0;
  const bool ok = r.literal("{\"version\":1,\"files\":") && r.object(1, [&] { return r.string(); }) &&
                  r.literal(",\"preferences\":") && r.object(1, [&] { return r.value(2); }) &&
                  r.literal(",\"secrets\":") &&
                  r.object(
                      1, [&] { return r.string(); }, &secrets) &&
                  r.literal("}") && r.at_end();
  if (!ok) return std::nullopt;
  return secrets;
}

// ---- key protection

util::Result<SecretBytes> derive_password_key(std::string_view password, const Bytes& salt,
                                              std::uint32_t memory_kib, std::uint32_t iterations,
                                              std::uint32_t parallelism) {
  if (memory_kib > 1048576 || iterations < 1 || iterations > 16 || parallelism < 1 || parallelism > 8 ||
      memory_kib < 8 || static_cast<std::uint64_t>(memory_kib) < 8ULL * parallelism)
    return util::fail("unsupported key-derivation parameters in bundle header");
  SecretBytes key(kKeyLen);
  static const char empty = 0;
  if (argon2id_hash_raw(iterations, memory_kib, parallelism, password.empty() ? &empty : password.data(),
                        password.size(), salt.data(), salt.size(), key.data(), key.size()) != ARGON2_OK)
    return util::fail("key derivation failed");
  return key;
}

Bytes ecdh_info(const Bytes& ephemeral, const Bytes& recipient) {
  Bytes info(kEcdhInfoLabel.begin(), kEcdhInfoLabel.end());
  info.insert(info.end(), ephemeral.begin(), ephemeral.end());
  info.insert(info.end(), recipient.begin(), recipient.end());
  return info;
}

util::Result<SecretBytes> derive_ecdh_key(const SecretBytes& shared, const Bytes& ephemeral,
                                          const Bytes& recipient) {
  const Bytes info = ecdh_info(ephemeral, recipient);
  SecretBytes key(kKeyLen);
  if (!util::hkdf_sha256({reinterpret_cast<const char*>(shared.data()), shared.size()}, {},
                         {reinterpret_cast<const char*>(info.data()), info.size()}, key.data(), key.size()))
    return util::fail("key derivation failed");
  return key;
}

std::string wrap_aad(BackupMode mode, std::string_view algorithm) {
  return std::string(kWrapAadPrefix) + std::string(mode_name(mode)) + "/" + std::string(algorithm);
}

util::Result<Identity> generate_identity(std::string_view label) {
  Pkey key(EVP_EC_gen("P-256"));
  if (!key) return util::fail("key generation failed", ssl_cause());
  const std::string trimmed = util::trim_ascii_ws(label);
  const std::string cn = trimmed.empty() ? std::string("Brevane bundle") : "Brevane bundle \u2014 " + trimmed;

  std::unique_ptr<X509, X509Free> cert(X509_new());
  if (!cert) return util::fail("certificate setup failed", ssl_cause());
  Bytes serial = random_of(16);
  serial[0] &= 0x7f;  // a positive serial
  BIGNUM* bn = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
  X509_NAME* name = X509_NAME_new();
  ASN1_TIME* not_before = ASN1_TIME_new();
  ASN1_TIME* not_after = ASN1_TIME_new();
  bool setup =
      bn && name && not_before && not_after && X509_set_version(cert.get(), 2) == 1 &&
      BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr &&
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.data()),
                                 static_cast<int>(cn.size()), -1, 0) == 1 &&
      X509_set_subject_name(cert.get(), name) == 1 && X509_set_issuer_name(cert.get(), name) == 1 &&
      ASN1_TIME_set_string_X509(not_before, "19750101000000Z") == 1 &&
      ASN1_TIME_set_string_X509(not_after, "40960101000000Z") == 1 &&
      X509_set1_notBefore(cert.get(), not_before) == 1 && X509_set1_notAfter(cert.get(), not_after) == 1 &&
      X509_set_pubkey(cert.get(), key.get()) == 1;
  BN_free(bn);
  X509_NAME_free(name);
  ASN1_TIME_free(not_before);
  ASN1_TIME_free(not_after);
  if (!setup) return util::fail("certificate setup failed", ssl_cause());
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
    return util::fail("certificate generation failed", ssl_cause());

  Identity id;
  id.public_key = public_point_of(key.get());
  if (!p256_public(id.public_key)) return util::fail("generated certificate key is unusable");
  unsigned char* der = nullptr;
  const int der_len = i2d_X509(cert.get(), &der);
  if (der_len <= 0) return util::fail("certificate generation failed", ssl_cause());
  id.certificate_der.assign(der, der + der_len);
  OPENSSL_free(der);
  Bio cert_bio(BIO_new(BIO_s_mem()));
  if (!cert_bio || PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1)
    return util::fail("certificate generation failed", ssl_cause());
  id.certificate_pem = bio_text(cert_bio.get());
  // The key's PEM goes through OpenSSL's secure heap buffer, which is cleared when freed.
  Bio key_bio(BIO_new(BIO_s_secmem()));
  if (!key_bio ||
      PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return util::fail("key generation failed", ssl_cause());
  char* data = nullptr;
  const long n = BIO_get_mem_data(key_bio.get(), &data);
  if (n <= 0) return util::fail("key generation failed", "empty key text");
  id.key_pem.assign(data, data + n);
  return id;
}

std::optional<std::string_view> pem_block(std::string_view text, std::string_view label) {
  const std::string begin = "-----BEGIN " + std::string(label) + "-----";
  const std::string end = "-----END " + std::string(label) + "-----";
  std::size_t at = 0;
  while ((at = text.find(begin, at)) != std::string_view::npos) {
    const bool line_start = at == 0 || text[at - 1] == '\n' || (at >= 5 && text.substr(at - 5, 5) == "-----");
    if (line_start) break;
    ++at;
  }
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t stop = text.find(end, at + begin.size());
  if (stop == std::string_view::npos) return std::nullopt;
  return text.substr(at, stop + end.size() - at);
}

PrivateKey& PrivateKey::operator=(PrivateKey&& o) noexcept {
  if (this != &o) {
    EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey_));
    pkey_ = std::exchange(o.pkey_, nullptr);
  }
  return *this;
}
PrivateKey::~PrivateKey() {
  EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey_));
}
Bytes PrivateKey::public_point() const {
  return pkey_ ? public_point_of(static_cast<EVP_PKEY*>(pkey_)) : Bytes{};
}

util::Result<PrivateKey> parse_private_key(std::string_view text) {
  for (std::string_view label : {std::string_view("PRIVATE KEY"), std::string_view("EC PRIVATE KEY")}) {
    auto block = pem_block(text, label);
    if (!block) continue;
    if (Pkey key = read_pem_private(*block)) return PrivateKey(key.release());
  }
  return util::fail("that file does not contain a usable Brevane bundle key");
}

SecretBytes key_file_text(std::string_view bundle_file_name, const Identity& id) {
  std::string head =
      "# Brevane bundle identity \u2014 KEEP THIS FILE SAFE.\n# It is the ONLY way to import " +
      std::string(bundle_file_name) + ".\n# Anyone holding it can read every secret in that bundle.\n" +
      id.certificate_pem;
  SecretBytes out(head.begin(), head.end());
  out.insert(out.end(), id.key_pem.begin(), id.key_pem.end());
  return out;
}

// ---- the bundle

void StageTimes::lap(std::string_view stage, std::chrono::steady_clock::time_point& since) {
  const auto now = std::chrono::steady_clock::now();
  seconds.emplace_back(std::string(stage), std::chrono::duration<double>(now - since).count());
  since = now;
}

double StageTimes::total(std::string_view stage) const {
  double sum = 0;
  for (const auto& [name, s] : seconds)
    if (name == stage) sum += s;
  return sum;
}

util::Result<Bytes> seal(std::string_view payload, const SealWith& with, StageTimes* times) {
  return seal(std::span<const std::string_view>(&payload, 1), with, times);
}

util::Result<Bytes> seal(std::span<const std::string_view> payload, const SealWith& with, StageTimes* times) {
  auto ahead = SealAhead::begin(with, times);
  if (!ahead) return util::fail(std::move(ahead).error());
  return std::move(*ahead).seal(payload, times);
}

util::Result<SealAhead> SealAhead::begin(const SealWith& with, StageTimes* times) {
  auto since = std::chrono::steady_clock::now();
  SealAhead out;
  SecretBytes& data_key = out.data_key_;
  data_key.resize(kKeyLen);
  util::random_bytes(data_key.data(), data_key.size());
  out.nonce_ = random_of(kNonceLen);

  BundleHeader& h = out.header_;
  h.format = kFormat;
  h.app = "brevane";
  h.app_version = BREVANE_VERSION;
  h.aead = std::string(kAead);
  h.compression = "deflate";
  h.nonce = util::base64_encode(out.nonce_.data(), out.nonce_.size());
  if (const auto* pw = std::get_if<SealWithPassword>(&with)) {
    h.mode = BackupMode::password;
    const Bytes salt = random_of(kSaltLen);
    since = std::chrono::steady_clock::now();
    auto kek = derive_password_key(view(pw->password), salt, pw->memory_kib, pw->iterations, pw->parallelism);
    lap(times, "argon2id", since);
    if (!kek) return util::fail(std::move(kek).error());
    const Bytes wrap_nonce = random_of(kNonceLen);
    auto wrapped = seal_bytes(kek->data(), kek->size(), wrap_nonce.data(), wrap_aad(h.mode, kKdfAlgorithm),
                              data_key.data(), data_key.size());
    if (!wrapped) return util::fail(std::move(wrapped).error());
    Bytes joined = wrap_nonce;
    joined.insert(joined.end(), wrapped->begin(), wrapped->end());
    h.wrapped_key = util::base64_encode(joined.data(), joined.size());
    h.kdf = KdfHeader{std::string(kKdfAlgorithm),
                      19,
                      pw->memory_kib,
                      pw->iterations,
                      pw->parallelism,
                      util::base64_encode(salt.data(), salt.size())};
  } else {
    const auto& cert = std::get<SealWithCertificate>(with);
    h.mode = BackupMode::certificate;
    Pkey recipient = p256_public(cert.public_key);
    if (!recipient) return util::fail("certificate public key is unusable");
    auto key = parse_private_key(view(cert.signing_key));
    if (!key) return util::fail(std::move(key).error());
    if (key->public_point() != cert.public_key)
      return util::fail("the signing key does not belong to the certificate public key");
    out.signer_ = std::move(*key);
    Pkey eph(EVP_EC_gen("P-256"));
    if (!eph) return util::fail("key generation failed", ssl_cause());
    const Bytes eph_point = public_point_of(eph.get());
    auto shared = ecdh(eph.get(), recipient.get());
    if (eph_point.empty() || !shared) return util::fail("key derivation failed");
    auto kek = derive_ecdh_key(*shared, eph_point, cert.public_key);
    if (!kek) return util::fail(std::move(kek).error());
    const Bytes wrap_nonce = random_of(kNonceLen);
    auto wrapped = seal_bytes(kek->data(), kek->size(), wrap_nonce.data(), wrap_aad(h.mode, kWrapAlgorithm),
                              data_key.data(), data_key.size());
    if (!wrapped) return util::fail(std::move(wrapped).error());
    h.wrapped_key = util::base64_encode(wrapped->data(), wrapped->size());
    h.wrap = WrapHeader{std::string(kWrapAlgorithm), util::base64_encode(eph_point.data(), eph_point.size()),
                        util::base64_encode(cert.certificate_der.data(), cert.certificate_der.size()),
                        util::base64_encode(wrap_nonce.data(), wrap_nonce.size())};
  }

  return out;
}

void SealAhead::compress_opening(std::string_view opening, StageTimes* times) {
  auto since = std::chrono::steady_clock::now();
  // Only pieces that end before the opening does: the last piece of the payload ends its stream.
  const std::size_t whole = opening.empty() ? 0 : (opening.size() - 1) / kDeflatePiece;
  const std::string_view parts[] = {opening};
  auto pieces = deflate_pieces(Joined(parts), 0, whole);
  if (pieces) {
    opening_ = std::move(*pieces);
  } else {
    opening_error_ = pieces.error().message;
  }
  lap(times, "compress opening", since);
}

util::Result<Bytes> SealAhead::seal(std::span<const std::string_view> payload, StageTimes* times) && {
  auto since = std::chrono::steady_clock::now();
  if (!opening_error_.empty()) return util::fail(opening_error_);
  auto compressed = deflate_after(payload, std::move(opening_));
  lap(times, "compress", since);
  BundleHeader& h = header_;
  const SecretBytes& data_key = data_key_;
  const Bytes& nonce = nonce_;
  const PrivateKey& signer = signer_;
  if (!compressed) return util::fail(std::move(compressed).error());
  h.added_at = util::now_iso();
  std::string header;
  try {
    header = rec::to_compact(h);
  } catch (const std::exception& e) {
    return util::fail("header serialization failed", e.what());
  }
  // The ciphertext is written in place after the frame: the file's bytes are built once.
  const std::size_t n = compressed->size();
  auto put_frame = [&](Bytes& out, std::string_view stored) {
    std::memcpy(out.data(), kMagic.data(), kMagic.size());
    const auto len = static_cast<std::uint32_t>(stored.size());
    for (std::size_t i = 0; i < 4; ++i)
      out[kMagic.size() + i] = static_cast<std::uint8_t>(len >> (24 - 8 * i));
    std::memcpy(out.data() + kMagic.size() + 4, stored.data(), stored.size());
    return kMagic.size() + 4 + stored.size();
  };
  if (!signer.get()) {
    Bytes out(kMagic.size() + 4 + header.size() + n + kTagLen);
    const std::size_t frame = put_frame(out, header);
    if (auto sealed = seal_into(out.data() + frame, data_key.data(), data_key.size(), nonce.data(), header,
                                compressed->data(), n);
        !sealed)
      return util::fail(std::move(sealed).error());
    lap(times, "encrypt", since);
    return out;
  }
  // The signature's base64 is 96 characters for a DER signature of 70 to 72 bytes, nearly every
  // one; the payload is encrypted where that header ends and moved in the rare other case.
  const std::size_t guess = kMagic.size() + 4 + header.size() - 1 + kSignatureMember.size() + 96 + 2;
  Bytes out(guess + n + kTagLen);
  encrypt_stream(out.data() + guess, compressed->data(), n, data_key.data(), nonce.data());
  auto sig = sign_bundle(static_cast<EVP_PKEY*>(signer.get()), header,
                         std::string_view(reinterpret_cast<const char*>(out.data() + guess), n));
  if (!sig) return util::fail("bundle signing failed");
  header.pop_back();
  header += std::string(kSignatureMember) + *sig + "\"}";
  const std::size_t frame = kMagic.size() + 4 + header.size();
  if (frame != guess) {
    if (frame > guess) out.resize(frame + n + kTagLen);
    std::memmove(out.data() + frame, out.data() + guess, n);
    out.resize(frame + n + kTagLen);
  }
  put_frame(out, header);
  const auto tag = stream_tag(data_key.data(), nonce.data(), header, out.data() + frame, n);
  std::memcpy(out.data() + frame + n, tag.data(), tag.size());
  lap(times, "encrypt", since);
  return out;
}

util::Result<SplitBundle> split(std::string_view bytes) {
  if (bytes.size() < 13 || bytes.substr(0, kMagic.size()) != kMagic)
    return util::fail("not a Brevane bundle file");
  std::uint32_t len = 0;
  for (std::size_t i = 9; i < 13; ++i) len = (len << 8) | static_cast<std::uint8_t>(bytes[i]);
  if (len > kMaxHeaderLen) return util::fail("bundle file is damaged (implausible header)");
  if (bytes.size() <= 13 + static_cast<std::size_t>(len)) return util::fail("bundle file is truncated");
  SplitBundle out;
  out.header_bytes = bytes.substr(13, len);
  out.ciphertext = bytes.substr(13 + len);
  // Exactly one object: the records reader would also take the array form, which a header never is.
  const std::string trimmed = util::trim_ascii_ws(out.header_bytes);
  if (trimmed.empty() || trimmed.front() != '{')
    return util::fail("bundle file is damaged (unreadable header)");
  auto header = rec::from_text<BundleHeader>(out.header_bytes);
  if (!header) return util::fail("bundle file is damaged (unreadable header)");
  out.header = std::move(*header);
  if (out.header.format != kFormat)
    return util::fail(fmt::format("unsupported bundle format version {} \u2014 this build reads version {}",
                                  out.header.format, kFormat));
  if (out.header.aead != kAead)
    return util::fail("unsupported bundle encryption \"" + out.header.aead + "\"");
  return out;
}

util::Result<SecretBytes> open(std::string_view bytes, const OpenWith& with, StageTimes* times) {
  auto since = std::chrono::steady_clock::now();
  auto parts = split(bytes);
  if (!parts) return util::fail(std::move(parts).error());
  const BundleHeader& h = parts->header;
  const bool by_password = h.mode == BackupMode::password;
  const std::string_view failure = by_password ? kWrongPassword : kWrongKeyFile;
  if (!by_password && std::holds_alternative<OpenWithPassword>(with))
    return util::fail(std::string(kNeedsKeyFile));
  if (by_password && std::holds_alternative<OpenWithKeyFile>(with))
    return util::fail(std::string(kNeedsPassword));

  SecretBytes kek;
  Bytes wrap_nonce;
  Bytes wrapped;
  std::string_view algorithm;
  if (by_password) {
    if (!h.kdf) return util::fail(std::string(failure));
    if (h.kdf->algorithm != kKdfAlgorithm)
      return util::fail("unsupported bundle key derivation \"" + h.kdf->algorithm + "\"");
    algorithm = kKdfAlgorithm;
    auto salt = util::base64_decode<Bytes>(h.kdf->salt);
    if (!salt) return util::fail(std::string(failure));
    since = std::chrono::steady_clock::now();
    auto key = derive_password_key(view(std::get<OpenWithPassword>(with).password), *salt, h.kdf->memory_kib,
                                   h.kdf->iterations, h.kdf->parallelism);
    lap(times, "argon2id", since);
    if (!key) return util::fail(std::move(key).error());
    kek = std::move(*key);
    auto joined = util::base64_decode<Bytes>(h.wrapped_key);
    if (!joined || joined->size() <= kNonceLen) return util::fail(std::string(failure));
    wrap_nonce.assign(joined->begin(), joined->begin() + kNonceLen);
    wrapped.assign(joined->begin() + kNonceLen, joined->end());
  } else {
    if (!h.wrap) return util::fail(std::string(failure));
    if (h.wrap->algorithm != kWrapAlgorithm)
      return util::fail("unsupported bundle key wrap \"" + h.wrap->algorithm + "\"");
    algorithm = kWrapAlgorithm;
    auto key = parse_private_key(view(std::get<OpenWithKeyFile>(with).text));
    if (!key) return util::fail(std::move(key).error());
    // The recipient's public key is in every bundle's certificate, so a bundle sealed to it proves
    // nothing; only the key file's signature shows the bundle was made with the key file.
    if (!h.signature) return util::fail(std::string(kUnsigned));
    const auto as_signed = header_as_signed(parts->header_bytes, *h.signature);
    const auto sig = util::base64_decode<Bytes>(*h.signature);
    if (!as_signed || !sig || parts->ciphertext.size() < kTagLen ||
        !signature_holds(static_cast<EVP_PKEY*>(key->get()), *as_signed,
                         parts->ciphertext.substr(0, parts->ciphertext.size() - kTagLen), *sig))
      return util::fail(std::string(failure));
    auto eph_bytes = util::base64_decode<Bytes>(h.wrap->ephemeral_public_key);
    Pkey eph = eph_bytes ? p256_public(*eph_bytes) : nullptr;
    if (!eph) return util::fail(std::string(failure));
    auto shared = ecdh(static_cast<EVP_PKEY*>(key->get()), eph.get());
    const Bytes own = key->public_point();
    if (!shared || own.empty()) return util::fail(std::string(failure));
    auto derived = derive_ecdh_key(*shared, *eph_bytes, own);
    if (!derived) return util::fail(std::move(derived).error());
    kek = std::move(*derived);
    auto n = util::base64_decode<Bytes>(h.wrap->nonce);
    auto w = util::base64_decode<Bytes>(h.wrapped_key);
    if (!n || !w) return util::fail(std::string(failure));
    wrap_nonce = std::move(*n);
    wrapped = std::move(*w);
  }
  auto data_key = open_bytes(kek.data(), kek.size(), wrap_nonce.data(), wrap_nonce.size(),
                             wrap_aad(h.mode, algorithm), wrapped.data(), wrapped.size());
  if (!data_key || data_key->size() != kKeyLen) return util::fail(std::string(failure));
  auto nonce = util::base64_decode<Bytes>(h.nonce);
  if (!nonce) return util::fail(std::string(failure));
  auto plain =
      open_bytes(data_key->data(), data_key->size(), nonce->data(), nonce->size(), parts->header_bytes,
                 reinterpret_cast<const std::uint8_t*>(parts->ciphertext.data()), parts->ciphertext.size());
  lap(times, "decrypt", since);
  if (!plain) return util::fail(std::string(failure));
  if (h.compression == "none") return std::move(*plain);
  if (h.compression == "deflate") {
    auto inflated = inflate(view(*plain));
    lap(times, "inflate", since);
    if (!inflated) return util::fail(std::string(failure));
    return std::move(*inflated);
  }
  return util::fail("unsupported bundle compression \"" + h.compression + "\"");
}

}  // namespace backup
