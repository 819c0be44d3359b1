// The bundle's frame, header checks, both key protections, tampering, compression and the
// independent peer's bundles in both directions.
#include "backup/bundle.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>

#include "bundle_support.hpp"
#include "util/base64.hpp"

namespace {

using namespace backup;
using namespace bundle_test;
using nlohmann::json;

// Most tests compare what comes back with this text byte for byte, so its exact spelling matters
// and not just its meaning as JSON.
const std::string kPayload = R"({"store":{"servers":[]},"secrets":{"a":"1"}})";

// One bundle with the secret that opens it and a well-formed secret of the same kind that does
// not. Both openers fit the bundle's mode, so a refusal of wrong comes from the secret itself and
// not from the check of the mode.
struct Sealed {
  std::string bytes;
  OpenWith right;
  OpenWith wrong;
};

// Seals kPayload anew on each call. The wrong password differs from the right one by a single
// trailing character; the wrong key file is a complete one made for a second identity. The checks
// are EXPECT and not ASSERT because ASSERT returns without a value, which a function returning
// Sealed cannot do.
Sealed sealed_by(BackupMode mode) {
  if (mode == BackupMode::password) {
    auto b = seal(kPayload, quick_password("open sesame"));
    EXPECT_TRUE(b) << b.error().message;
    return {text_of(*b), OpenWithPassword{secret_from("open sesame")},
            OpenWithPassword{secret_from("open sesame!")}};
  }
  auto id = generate_identity("t");
  auto other = generate_identity("u");
  EXPECT_TRUE(id && other);
  auto b = seal(kPayload, SealWithCertificate{id->certificate_der, id->public_key, id->key_pem});
  EXPECT_TRUE(b) << b.error().message;
  return {text_of(*b), OpenWithKeyFile{key_file_text("x.bvbundle", *id)},
          OpenWithKeyFile{key_file_text("x.bvbundle", *other)}};
}

// A wrong secret and a damaged bundle share one sentence per mode, so the text does not tell a
// caller which of the two it was.
std::string failure_of(BackupMode m) {
  return m == BackupMode::password ? "wrong password or corrupt bundle" : "wrong key file or corrupt bundle";
}

class BothModes : public ::testing::TestWithParam<BackupMode> {};

TEST_P(BothModes, OpensToThePayloadAndEverySealIsFresh) {
  Sealed a = sealed_by(GetParam());
  Sealed b = sealed_by(GetParam());
  // Both seals use the same payload, and in password mode the same password too, so equal bytes
  // would mean that nothing fresh went into the bundle. In certificate mode sealed_by also makes a
  // new identity per call, which alone makes the two differ.
  EXPECT_NE(a.bytes, b.bytes);
  auto opened = open(a.bytes, a.right);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(text_of(*opened), kPayload);
  auto header = split(a.bytes);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->header.mode, GetParam());
  EXPECT_EQ(header->header.compression, "deflate");
  // The mode decides which key record the header has: kdf for a password, wrap for a certificate,
  // and not the other one.
  EXPECT_EQ(header->header.kdf.has_value(), GetParam() == BackupMode::password);
  EXPECT_EQ(header->header.wrap.has_value(), GetParam() == BackupMode::certificate);
}

// Any changed byte in the header, the wrapped key or the ciphertext, and the wrong secret, all
// end in the mode's one failure text.
TEST_P(BothModes, TamperingAndTheWrongSecretGiveTheModesFailure) {
  Sealed s = sealed_by(GetParam());
  auto parts = split(s.bytes);
  ASSERT_TRUE(parts);
  // The header starts after the nine bytes of BVBUNDLE1 and a header length of four bytes: 9 + 4 =
  // 13.
  const std::size_t header_at = 13;
  // The text searched for is 11 characters long, so + 13 lands on the third character of the
  // value: in a year such as 2031 that is the 3.
  const std::size_t added = s.bytes.find("\"addedAt\":\"") + 13;  // a digit of the year
  // The text searched for is 14 characters long, so + 20 lands on the seventh character of the
  // base64 value.
  const std::size_t wrapped = s.bytes.find("\"wrappedKey\":\"") + 20;
  const std::size_t cipher = header_at + parts->header_bytes.size() + 5;
  for (std::size_t at : {added, wrapped, cipher}) {
    std::string t = s.bytes;
    // The byte changes whatever it was, and a digit stays a digit: 1 becomes 2, the others flip
    // their lowest bit, such as 2 to 3 or 8 to 9. A becomes B because flipping its lowest bit
    // would give @, which is not a base64 character.
    t[at] = t[at] == 'A' ? 'B' : (t[at] == '1' ? '2' : static_cast<char>(t[at] ^ 0x01));
    if (at == added) {
      // Since the changed header still parses, the refusal below must come from the check that
      // ties the header to the seal, not from the parser.
      EXPECT_TRUE(split(t)) << "a digit of addedAt keeps the header readable";
    }
    auto r = open(t, s.right);
    ASSERT_FALSE(r) << "byte " << at;
    EXPECT_EQ(r.error().message, failure_of(GetParam())) << "byte " << at;
  }
  auto r = open(s.bytes, s.wrong);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, failure_of(GetParam()));
  // Cut short: the tag no longer verifies.
  auto cut = open(s.bytes.substr(0, s.bytes.size() - 1), s.right);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message, failure_of(GetParam()));
}

// The instances are numbered in this order: a test name ending in /0 ran in password mode, one
// ending in /1 in certificate mode.
INSTANTIATE_TEST_SUITE_P(Bundle, BothModes, ::testing::Values(BackupMode::password, BackupMode::certificate));

// The payload cipher in two steps, as a signed bundle is sealed, is exactly the one-step cipher.
TEST(Bundle, TheTwoStepCipherIsTheOneStepCipher) {
  // 32 and 24 bytes are the key and nonce sizes of XChaCha20-Poly1305. Both are filled by fixed
  // formulas, so a failure repeats on the next run: the key goes 1, 8, 15 up to 218, the nonce
  // from 200 down to 177, all within a byte.
  std::array<std::uint8_t, 32> key;
  std::array<std::uint8_t, 24> nonce;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(200 - i);
  std::string plain;
  // 31 and 251 share no factor, so the pattern repeats after 251 bytes and neighbouring 64-byte
  // blocks never hold the same text.
  for (int i = 0; i < 70000; ++i) plain.push_back(static_cast<char>(i * 31 % 251));
  // The lengths lie around the edges of the two block sizes: 15, 16 and 17 for Poly1305's 16
  // bytes, 64 and 65 for ChaCha20's 64 bytes, then nothing at all, one byte and the whole buffer.
  // The inner loop varies the associated data in the same way, including none.
  for (const std::size_t len : {0u, 1u, 15u, 16u, 17u, 64u, 65u, 70000u})
    for (const std::size_t aad_len : {0u, 1u, 16u, 333u}) {
      const std::string aad = plain.substr(7, aad_len);
      const auto* p = reinterpret_cast<const std::uint8_t*>(plain.data());
      auto one = seal_bytes(key.data(), key.size(), nonce.data(), aad, p, len);
      ASSERT_TRUE(one);
      Bytes two(len);
      // The order is fixed: the tag is computed over the ciphertext, so two must be filled before
      // stream_tag reads it.
      encrypt_stream(two.data(), p, len, key.data(), nonce.data());
      const auto tag = stream_tag(key.data(), nonce.data(), aad, two.data(), len);
      // seal_bytes answers ciphertext and tag in one buffer with the tag last; appending it here
      // lets one comparison cover both and the total length.
      two.insert(two.end(), tag.begin(), tag.end());
      EXPECT_TRUE(two == *one) << len << " bytes, " << aad_len << " of associated data";
    }
}

// Anyone who has seen a key-file bundle has the recipient's public key (its certificate is in the
// header) and can seal a bundle to it; only the key file's signature tells the two apart.
TEST(Bundle, AKeyFileBundleOpensOnlyWithItsKeyFilesSignature) {
  testsupport::TempDir dir;
  auto id = generate_identity("mine");
  auto other = generate_identity("theirs");
  ASSERT_TRUE(id && other);
  const auto key_path = dir / "k.bvkey.pem";
  const auto other_path = dir / "o.bvkey.pem";
  testsupport::write_file(key_path, text_of(key_file_text("k.bvbundle", *id)));
  testsupport::write_file(other_path, text_of(key_file_text("o.bvbundle", *other)));
  testsupport::write_file(dir / "payload.json", kPayload);
  const OpenWith key = OpenWithKeyFile{key_file_text("k.bvbundle", *id)};
  auto genuine = seal(kPayload, SealWithCertificate{id->certificate_der, id->public_key, id->key_pem});
  ASSERT_TRUE(genuine);
  testsupport::write_file(dir / "genuine.bvbundle", text_of(*genuine));
  // The public key of one identity with the private key of the other: seal refuses the pair
  // outright, so no bundle is made that would later fail its signature check.
  auto mismatched = seal(kPayload, SealWithCertificate{id->certificate_der, id->public_key, other->key_pem});
  ASSERT_FALSE(mismatched);
  EXPECT_EQ(mismatched.error().message, "the signing key does not belong to the certificate public key");

  // Has the peer seal the payload to the certificate in the genuine bundle's header. signer is
  // pasted onto the command as it stands, so it is either empty, for no signature, or a key path
  // with a space in front. Each call overwrites the file f, whose bytes are read back before the
  // next call.
  auto forged = [&](const std::string& signer) {
    EXPECT_EQ(run(peer() + " seal-to-bundle " + (dir / "payload.json").string() + " " +
                  (dir / "genuine.bvbundle").string() + " " + (dir / "f").string() + signer),
              0);
    return testsupport::read_file(dir / "f");
  };
  // The genuine bundle with its signature member moved off the end, or taken out.
  const std::string bytes = text_of(*genuine);
  auto parts = split(bytes);
  ASSERT_TRUE(parts && parts->header.signature);
  json moved = json::parse(parts->header_bytes);  // keys in ascending order: the signature not last
  // nlohmann's default object keeps its keys sorted, so a dump of moved puts signature ahead of
  // wrappedKey while each value stays the same. stripped starts from the same sorted copy and
  // loses just the signature.
  json stripped = moved;
  stripped.erase("signature");
  const std::string unsigned_text =
      "this bundle carries no signature of its key file, so anyone who has seen a bundle of that key file "
      "could "
      "have made it; nothing was imported";
  // A missing signature is reported in its own words, even where the header's bytes were changed
  // as well. A signature that is there but made by another key, or is no longer the last member,
  // ends in the general key-file failure.
  const struct {
    std::string name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"sealed to the header's certificate, unsigned", forged(""), unsigned_text},
      {"sealed to it and signed by another key", forged(" " + other_path.string()),
       "wrong key file or corrupt bundle"},
      {"signature taken out", frame(stripped.dump(), std::string(parts->ciphertext)), unsigned_text},
      {"header rewritten, signature not last", frame(moved.dump(), std::string(parts->ciphertext)),
       "wrong key file or corrupt bundle"},
  };
  for (const auto& c : cases) {
    auto r = open(c.bytes, key);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
  }
  // The untouched bundle opens with the very key used in the refused cases, so those refusals come
  // from the bundles and not from the key.
  auto opened = open(bytes, key);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(text_of(*opened), kPayload);
  // The independent reader checks the signature too and refuses the unsigned bundle.
  EXPECT_EQ(run(peer() + " open-key " + (dir / "genuine.bvbundle").string() + " " + key_path.string() + " " +
                (dir / "out").string()),
            0);
  testsupport::write_file(dir / "forged.bvbundle", forged(""));
  EXPECT_NE(run(peer() + " open-key " + (dir / "forged.bvbundle").string() + " " + key_path.string() + " " +
                (dir / "out").string()),
            0);
  auto pw = split(text_of(*seal(kPayload, quick_password("pw"))));
  ASSERT_TRUE(pw);
  EXPECT_FALSE(pw->header.signature) << "a password bundle is not signed";
}

// Each mode is tried with the other's kind of secret. The answer names the secret that is needed
// instead of the general failure, so the mode has to be compared before the secret is put to use.
TEST(Bundle, TheSecretMustMatchTheModeBeforeAnyKeyWork) {
  Sealed pw = sealed_by(BackupMode::password);
  Sealed cert = sealed_by(BackupMode::certificate);
  // The key file text is not even a key: it is never read.
  auto a = open(pw.bytes, OpenWithKeyFile{secret_from("not a key")});
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message,
            "this bundle is protected by a PASSWORD \u2014 enter the export password to import it");
  auto b = open(cert.bytes, OpenWithPassword{secret_from("whatever")});
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message,
            "this bundle is protected by a CERTIFICATE \u2014 choose the matching .bvkey.pem key file to "
            "import it");
}

// A header that split accepts, for the cases to damage one field at a time. split does not judge
// the key material: kdf is null, the nonce AAAA is just three bytes and there is no wrap, yet the
// last check of the next test passes. Those records are judged later, by open.
const std::string kGoodHeader =
    R"({"format":1,"app":"brevane","appVersion":"1","addedAt":"x","mode":"password","aead":"xchacha20poly1305",)"
    R"("compression":"deflate","nonce":"AAAA","kdf":null,"wrappedKey":"AAAA"})";

TEST(Bundle, FrameAndHeaderChecksInOrder) {
  // Replaces the first occurrence of from, which must be in kGoodHeader: without a match find
  // answers npos and replace throws std::out_of_range.
  auto with = [](std::string from, std::string to) {
    std::string h = kGoodHeader;
    h.replace(h.find(from), from.size(), to);
    return h;
  };
  // The frame may claim a header of up to 1048576 bytes, 1 MiB. At that limit the absent bytes are
  // reported as truncation; one more, 1048577 below, is called implausible although the bytes are
  // absent there too.
  const std::string limit_ok = frame("", "", 1048576);
  // The cases go from the outside in: magic, length, JSON, required fields, version, cipher name.
  // The frames that test the header carry a ciphertext of one byte, c, because an empty one
  // already counts as truncated, as the fourth entry shows.
  struct Case {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"BVBUNDLE1\0\0\0", "not a Brevane bundle file"},
      {"BVBUNDLE2" + std::string("\0\0\0\x02{}x", 7), "not a Brevane bundle file"},
      {frame("", "", 0), "bundle file is truncated"},
      {frame(kGoodHeader, ""), "bundle file is truncated"},
      {limit_ok, "bundle file is truncated"},
      {frame("", "", 1048577), "bundle file is damaged (implausible header)"},
      {frame(kGoodHeader + "x", "c"), "bundle file is damaged (unreadable header)"},
      {frame("[1]", "c"), "bundle file is damaged (unreadable header)"},
      {frame(with(R"("compression":"deflate",)", ""), "c"), "bundle file is damaged (unreadable header)"},
      {frame(with(R"("mode":"password")", R"("mode":"other")"), "c"),
       "bundle file is damaged (unreadable header)"},
      {frame(with(R"("format":1)", R"("format":2)"), "c"),
       "unsupported bundle format version 2 \u2014 this build reads version 1"},
      {frame(with("xchacha20poly1305", "aes-256-gcm"), "c"), "unsupported bundle encryption \"aes-256-gcm\""},
  };
  for (const auto& c : cases) {
    auto r = split(c.bytes);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message, c.message);
  }
  // White space inside the header's bytes and keys the reader does not know are fine.
  EXPECT_TRUE(split(frame(" " + with(R"("app":)", R"("extra":[1],"app":)") + "\n\t ", "c")));
}

TEST(Bundle, KeyProtectionRecordsAreCheckedBeforeTheCipher) {
  auto json_header = [](const std::string& bytes) {
    auto p = split(bytes);
    return json::parse(p->header_bytes);
  };
  // Puts a changed header in front of the old ciphertext. With its header changed the bundle can
  // no longer pass the cipher, so a message about one record shows that this record was checked
  // first.
  auto reframed = [](const json& h, const std::string& old) {
    auto p = split(old);
    return frame(h.dump(), std::string(p->ciphertext));
  };
  Sealed pw = sealed_by(BackupMode::password);
  Sealed cert = sealed_by(BackupMode::certificate);
  json h = json_header(pw.bytes);
  // with points at openers in pw, cert and no_key and does not copy them, so those must live until
  // the loop at the end is done.
  struct Case {
    std::string bytes;
    const OpenWith* with;
    std::string message;
  };
  std::vector<Case> cases;
  json t = h;
  // The cost comes from the file being opened, so a count the reader does not support is refused
  // by name and not run.
  t["kdf"]["iterations"] = 17;
  cases.push_back(
      {reframed(t, pw.bytes), &pw.right, "unsupported key-derivation parameters in bundle header"});
  t = h;
  t["kdf"]["algorithm"] = "scrypt";
  cases.push_back({reframed(t, pw.bytes), &pw.right, "unsupported bundle key derivation \"scrypt\""});
  t = h;
  // A missing record, a salt that is not base64 and a wrapped key that is too short end in the
  // mode's general failure. The sentences of their own are for algorithms and parameters the
  // reader does not support.
  t.erase("kdf");
  cases.push_back({reframed(t, pw.bytes), &pw.right, "wrong password or corrupt bundle"});
  t = h;
  t["kdf"]["salt"] = "not base64!";
  cases.push_back({reframed(t, pw.bytes), &pw.right, "wrong password or corrupt bundle"});
  t = h;
  // 32 base64 characters give 24 bytes, fewer than the 32 bytes of a payload key alone, so no
  // whole key can be in it.
  t["wrappedKey"] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";  // exactly 24 bytes
  cases.push_back({reframed(t, pw.bytes), &pw.right, "wrong password or corrupt bundle"});
  json c = json_header(cert.bytes);
  t = c;
  t["wrap"]["algorithm"] = "rsa-oaep";
  cases.push_back({reframed(t, cert.bytes), &cert.right, "unsupported bundle key wrap \"rsa-oaep\""});
  t = c;
  t["wrap"] = nullptr;
  cases.push_back({reframed(t, cert.bytes), &cert.right, "wrong key file or corrupt bundle"});
  t = c;
  // 65 bytes that start with 4 have the form of an uncompressed point on a 256-bit curve, so a
  // check of size and first byte alone would let them through. open must still end in the key-file
  // failure.
  t["wrap"]["ephemeralPublicKey"] = util::base64_encode(std::vector<std::uint8_t>(65, 4).data(), 65);
  cases.push_back({reframed(t, cert.bytes), &cert.right, "wrong key file or corrupt bundle"});
  // The bundle of this case is intact and the key file is what fails, so the message speaks of the
  // file. Its text is a comment line without a key after it.
  const OpenWith no_key = OpenWithKeyFile{secret_from("# no key here\n")};
  cases.push_back({cert.bytes, &no_key, "that file does not contain a usable Brevane bundle key"});
  for (const auto& k : cases) {
    auto r = open(k.bytes, *k.with);
    ASSERT_FALSE(r) << k.message;
    EXPECT_EQ(r.error().message, k.message);
  }
}

TEST(Bundle, InflateIsCappedAndRefusesDamagedStreams) {
  std::string big(3 << 20, 'z');
  auto packed = deflate_raw(big);
  ASSERT_TRUE(packed);
  auto whole = inflate(std::string_view(reinterpret_cast<const char*>(packed->data()), packed->size()));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), big.size());
  // Reaching the cap is not an error: inflate answers exactly that many bytes as a success, so the
  // caller has to judge by the size or the content whether something is missing.
  auto cut =
      inflate(std::string_view(reinterpret_cast<const char*>(packed->data()), packed->size()), 1000001);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), 1000001u);
  // The first byte, 0xff, sets the block type bits to 11, which DEFLATE reserves, so no stream can
  // start this way.
  EXPECT_FALSE(inflate("\xff\xff\xff not deflate"));
  // Half a stream ends before its final block and is refused, unlike the cut at the cap above.
  EXPECT_FALSE(inflate(std::string_view(reinterpret_cast<const char*>(packed->data()), packed->size() / 2)));
  EXPECT_EQ(kInflateCap, 536870912u);
}

// A payload that inflates past the cap comes back cut, so it can no longer be read as JSON.
TEST(Bundle, APayloadOverTheCapComesBackCut) {
  // The text in front of the k's is 39 bytes and the end is 2, so the payload is 41 bytes over the
  // cap. The cut takes the last 39 k's, the closing quote and the brace, which leaves an
  // unfinished string.
  std::string payload =
      "{\"store\":{},\"secrets\":{},\"knownHosts\":\"" + std::string(kInflateCap, 'k') + "\"}";
  auto b = seal(payload, quick_password("pw"));
  // The payload is half a gigabyte and is given back before open makes another of that size. clear
  // alone would keep the capacity.
  payload.clear();
  payload.shrink_to_fit();
  ASSERT_TRUE(b);
  auto opened = open(text_of(*b), OpenWithPassword{secret_from("pw")});
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->size(), kInflateCap);
  EXPECT_FALSE(rec::from_text<BundlePayload>(as_text(*opened)));
}

// A payload of several compression pieces is still one raw DEFLATE stream: the independent reader
// inflates it whole, and a stream cut where a piece ends is refused, not taken as the end.
TEST(Bundle, APayloadOfManyPiecesIsOneStreamForAnyReader) {
  std::string payload = "{\"store\":{},\"secrets\":{},\"knownHosts\":\"";
  // The fixed start gives the same text on each run, and unsigned arithmetic wraps by definition,
  // so the overflow in the loop is harmless.
  std::uint32_t x = 7;
  while (payload.size() < (5u << 20) + 12345) {
    x = x * 1103515245u + 12345u;
    payload += fmt::format("host-{:05} ssh {} ok; ", x % 4000, x >> 20);
  }
  payload += "\"}";
  auto packed = deflate_raw(payload);
  ASSERT_TRUE(packed);
  auto back = inflate(std::string_view(reinterpret_cast<const char*>(packed->data()), packed->size()));
  ASSERT_TRUE(back);
  // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of text.
  EXPECT_TRUE(as_text(*back) == payload);
  // The first piece ends with an empty stored block: 00 00 ff ff. Cut there, the stream has no end.
  const std::string_view text(reinterpret_cast<const char*>(packed->data()), packed->size());
  // The view is given its length, 4, because a plain literal would end at its first zero byte.
  const auto flush = text.find(std::string_view("\x00\x00\xff\xff", 4));
  ASSERT_NE(flush, std::string_view::npos);
  // The cut keeps the four marker bytes, so what is left is made of whole blocks, none of them
  // marked as the last.
  EXPECT_FALSE(inflate(text.substr(0, flush + 4)));

  testsupport::TempDir dir;
  auto id = generate_identity("pieces");
  ASSERT_TRUE(id);
  testsupport::write_file(dir / "k.bvkey.pem", text_of(key_file_text("k.bvbundle", *id)));
  auto sealed = seal(payload, SealWithCertificate{id->certificate_der, id->public_key, id->key_pem});
  ASSERT_TRUE(sealed);
  testsupport::write_file(dir / "k.bvbundle", text_of(*sealed));
  ASSERT_EQ(run(peer() + " open-key " + (dir / "k.bvbundle").string() + " " + (dir / "k.bvkey.pem").string() +
                " " + (dir / "k.out").string()),
            0);
  EXPECT_TRUE(testsupport::read_file(dir / "k.out") == payload);
}

// A payload given in parts compresses to the very bytes of the payload joined, wherever the parts
// end: inside a piece, at a piece's end, within the window before one, with empty parts.
TEST(Bundle, APayloadInPartsCompressesAsTheJoinedPayload) {
  std::string payload;
  std::uint32_t x = 11;
  while (payload.size() < (3u << 20) + 777) {
    x = x * 1103515245u + 12345u;
    payload += fmt::format("job-{} copied {} bytes; ", x % 977, x >> 12);
  }
  const std::size_t piece = 1u << 20;
  // Each list holds the offsets at which parts end, ascending because lengths are taken as to -
  // from; the loop adds a last part up to the payload's end. So the empty list is one part, and 0,
  // 0, 10, 10, size gives six parts, four of them empty. 32768 is DEFLATE's window: one cut lies
  // exactly that far before the second piece's end, the next a byte inside it.
  const std::vector<std::vector<std::size_t>> cuts = {
      {},
      {5},
      {piece},
      {piece - 100, piece + 100},
      {piece - 20000, 2 * piece - 32768, 2 * piece - 32767},
      {0, 0, 10, 10, payload.size()},
      {100, 200, 300, piece + 1, 2 * piece + 5, 3 * piece},
  };
  auto whole = deflate_raw(payload);
  ASSERT_TRUE(whole);
  for (const auto& at : cuts) {
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    for (const std::size_t to : at) {
      parts.push_back(std::string_view(payload).substr(from, to - from));
      from = to;
    }
    // from may equal the payload's size; substr then gives an empty view and does not throw.
    parts.push_back(std::string_view(payload).substr(from));
    auto packed = deflate_raw(parts);
    ASSERT_TRUE(packed);
    EXPECT_TRUE(*packed == *whole) << parts.size() << " parts";
  }
}

// A seal in steps, its opening compressed first, opens to the same payload for any opening's
// length: none, inside the first piece, at and around a piece's end, all but the payload's last
// bytes; in both modes.
TEST(Bundle, ASealInStepsOpensAsTheWholePayload) {
  std::string payload;
  std::uint32_t x = 5;
  while (payload.size() < (3u << 20) + 333) {
    x = x * 1103515245u + 12345u;
    payload += fmt::format("server-{} at 10.0.{}.{}; ", x % 991, (x >> 8) % 256, x >> 24);
  }
  const std::size_t piece = 1u << 20;
  auto id = generate_identity("steps");
  ASSERT_TRUE(id);
  // modes and openers go in pairs by index: openers[m] holds the secret for what modes[m] seals.
  const SealWith modes[] = {quick_password("pw"),
                            SealWithCertificate{id->certificate_der, id->public_key, id->key_pem}};
  const OpenWith openers[] = {OpenWithPassword{secret_from("pw")},
                              OpenWithKeyFile{key_file_text("s.bvbundle", *id)}};
  for (const std::size_t opening : {std::size_t{0}, std::size_t{7}, piece - 1, piece, piece + 1, 2 * piece,
                                    3 * piece, payload.size() - 1}) {
    for (std::size_t m = 0; m < 2; ++m) {
      SCOPED_TRACE(testing::Message() << "opening " << opening << ", mode " << m);
      // Each round needs a new SealAhead, since seal is called on the moved object and uses it up.
      auto ahead = SealAhead::begin(modes[m]);
      ASSERT_TRUE(ahead) << ahead.error().message;
      // The text given here must be the start of what seal gets afterwards; parts[0] repeats it.
      ahead->compress_opening(std::string_view(payload).substr(0, opening));
      // For the longest opening, size - 1, opening + 100 would run past the end; the minimum
      // leaves a middle part of one byte and an empty last part.
      const std::size_t middle = std::min(payload.size(), opening + 100);
      const std::string_view parts[] = {std::string_view(payload).substr(0, opening),
                                        std::string_view(payload).substr(opening, middle - opening),
                                        std::string_view(payload).substr(middle)};
      auto sealed = std::move(*ahead).seal(parts);
      ASSERT_TRUE(sealed) << sealed.error().message;
      auto opened = open(text_of(*sealed), openers[m]);
      ASSERT_TRUE(opened) << opened.error().message;
      EXPECT_TRUE(as_text(*opened) == payload);
    }
  }
}

TEST(Bundle, ThePeersBundlesOpenHereAndOursOpenThere) {
  testsupport::TempDir dir;
  const auto payload_path = dir / "payload.json";
  testsupport::write_file(payload_path, kPayload);
  auto id = generate_identity("peer");
  ASSERT_TRUE(id);
  const auto key_path = dir / "k.bvkey.pem";
  testsupport::write_file(key_path, text_of(key_file_text("k.bvbundle", *id)));
  const OpenWith pw = OpenWithPassword{secret_from("peer password")};
  const OpenWith key = OpenWithKeyFile{key_file_text("k.bvbundle", *id)};

  // An empty expect_error means that the bundle must open. Each command writes the same file a, so
  // the loop opens one bundle before the next is sealed. The quotes are for the shell, as the
  // password has a space. The optional last word picks the compression; brotli is one this reader
  // does not know.
  struct Case {
    std::string peer_args;
    const OpenWith* with;
    std::string expect_error;
  } from_peer[] = {
      {"seal-password " + payload_path.string() + " 'peer password' " + (dir / "a").string(), &pw, ""},
      {"seal-password " + payload_path.string() + " 'peer password' " + (dir / "a").string() + " none", &pw,
       ""},
      {"seal-password " + payload_path.string() + " 'peer password' " + (dir / "a").string() + " brotli", &pw,
       "unsupported bundle compression \"brotli\""},
      {"seal-key " + payload_path.string() + " " + key_path.string() + " " + (dir / "a").string(), &key, ""},
  };
  for (const auto& c : from_peer) {
    ASSERT_EQ(run(peer() + " " + c.peer_args), 0) << c.peer_args;
    auto r = open(testsupport::read_file(dir / "a"), *c.with);
    if (c.expect_error.empty()) {
      ASSERT_TRUE(r) << c.peer_args << ": " << r.error().message;
      EXPECT_EQ(text_of(*r), kPayload);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.expect_error);
    }
  }
  // The unknown compression is refused only once the password is right.
  ASSERT_EQ(run(peer() + " seal-password " + payload_path.string() + " 'peer password' " +
                (dir / "a").string() + " brotli"),
            0);
  auto wrong = open(testsupport::read_file(dir / "a"), OpenWithPassword{secret_from("not it")});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "wrong password or corrupt bundle");

  // Nothing but the secret is given, so this seals with the default cost, which the checks at the
  // end read back from the header: 65536 KiB is 64 MiB.
  auto ours_pw = seal(kPayload, SealWithPassword{secret_from("peer password")});
  auto ours_key = seal(kPayload, SealWithCertificate{id->certificate_der, id->public_key, id->key_pem});
  ASSERT_TRUE(ours_pw && ours_key);
  testsupport::write_file(dir / "p.bvbundle", text_of(*ours_pw));
  testsupport::write_file(dir / "k.bvbundle", text_of(*ours_key));
  ASSERT_EQ(run(peer() + " open-password " + (dir / "p.bvbundle").string() + " 'peer password' " +
                (dir / "p.out").string()),
            0);
  ASSERT_EQ(run(peer() + " open-key " + (dir / "k.bvbundle").string() + " " + key_path.string() + " " +
                (dir / "k.out").string()),
            0);
  EXPECT_EQ(testsupport::read_file(dir / "p.out"), kPayload);
  EXPECT_EQ(testsupport::read_file(dir / "k.out"), kPayload);
  auto header = split(text_of(*ours_pw));
  ASSERT_TRUE(header && header->header.kdf);
  EXPECT_EQ(header->header.kdf->memory_kib, 65536u);
  EXPECT_EQ(header->header.kdf->iterations, 3u);
  EXPECT_EQ(header->header.kdf->parallelism, 1u);
}

}  // namespace
