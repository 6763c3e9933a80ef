// The package signature check, against keys and signatures that the minisign tool makes.
#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/minisign.h"
#include "lib/updates/updater.h"
#include "updates/signing_fixture.h"

namespace kw::updates {
namespace {

// Gives each test a fresh folder with a key pair named "release" and a fixed package. The tests
// sign through the base fixture, change one of the key, the package, the signature file or the
// announced version, and compare the error text of verify_update_signature.
class SignatureTest : public kw::testing::SigningFixture {
 protected:
  void SetUp() override {
    // The base class makes the temporary folder that make_key writes into, so it has to run first.
    SigningFixture::SetUp();
    key_ = make_key("release");
  }
  // The announced version only matters when the trusted comment has a version field, so most tests
  // leave it at the default.
  UpdateDescription update(const std::string& signature, const std::string& version = "0.2.0") {
    UpdateDescription d;
    d.version = version;
    d.signature = signature;
    return d;
  }
  // The Base64 of the whole public-key file, comment line included, not of the key line alone.
  std::string key_;
  const Bytes package_ = bytes_of("MZ pretend installer \x01\x02\x03");
};

TEST_F(SignatureTest, PrehashedAndLegacySignaturesHold) {
  EXPECT_TRUE(verify_update_signature(key_, update(sign("release", package_)), package_).ok());
  EXPECT_TRUE(
      verify_update_signature(key_, update(sign("release", package_, true)), package_).ok());
  // A package of no bytes can be signed too, and its signature has to hold like any other.
  const Bytes empty;
  EXPECT_TRUE(verify_update_signature(key_, update(sign("release", empty)), empty).ok());
  // A signature file that picked up Windows line ends and blank lines on its way.
  std::string file = text_of(*base64_decode(sign("release", package_)));
  // Turns each "\n" into "\r\n". With a "\n" found at 10, the "\r" takes place 10 and the "\n"
  // moves to 11, so the search goes on at 12. A step of one would find the same "\n" again and
  // never end.
  for (std::size_t at = 0; (at = file.find('\n', at)) != std::string::npos; at += 2)
    file.insert(at, "\r");
  file += "\r\n\n";
  EXPECT_TRUE(verify_update_signature(key_, update(base64_encode(bytes_of(file))), package_).ok());
}

TEST_F(SignatureTest, AnotherKeyOrOtherBytesAreRefused) {
  // The returned public key is not needed: the call is made for the private key file, which sign()
  // finds by name.
  make_key("other");
  const auto by_other = update(sign("other", package_));
  EXPECT_EQ(verify_update_signature(key_, by_other, package_).error_text(),
            minisign::kDifferentKey);
  Bytes changed = package_;
  // Flips the lowest bit of the last byte, 0x03 to 0x02, so the length stays the same and only the
  // content differs.
  changed.back() ^= 1;
  EXPECT_EQ(verify_update_signature(key_, update(sign("release", package_)), changed).error_text(),
            minisign::kVerificationFailed);
  EXPECT_EQ(
      verify_update_signature(key_, update(sign("release", package_, true)), changed).error_text(),
      minisign::kVerificationFailed);
}

TEST_F(SignatureTest, TheGlobalSignatureBindsTheTrustedComment) {
  std::string file = text_of(*base64_decode(sign("release", package_, false, "version:0.2.0")));
  const auto at = file.find("version:0.2.0");
  ASSERT_NE(at, std::string::npos);
  // The new text has the same 13 characters, so the rest of the file stays as it was. The update
  // below announces 0.3.0 to match the altered comment, which leaves the global signature as the
  // only reason to refuse.
  file.replace(at, 13, "version:0.3.0");
  EXPECT_EQ(verify_update_signature(key_, update(base64_encode(bytes_of(file)), "0.3.0"), package_)
                .error_text(),
            minisign::kVerificationFailed);
}

TEST_F(SignatureTest, TheSignedVersionMustBeTheAnnouncedOne) {
  // `comment` becomes the trusted comment and `announced` the version in the update description.
  // The comment goes to the minisign tool inside single quotes on a shell command line, so a row
  // cannot contain a single quote.
  struct Case {
    const char* comment;
    const char* announced;
    bool holds;
  };
  // Fields of the trusted comment are separated by tabs. That is why "released version:0.9.0"
  // counts as one field that does not start with "version:", and is accepted with 0.2.0 announced.
  const Case cases[] = {
      {"version:0.2.0", "0.2.0", true},
      {"timestamp:1700000000\tfile:kw.exe\tversion:v0.2.0", "0.2.0", true},
      {"version:0.2.0+build.1", "0.2.0+build.1", true},
      {"timestamp:1700000000\tfile:kw.exe", "0.2.0", true},  // no version field: accepted
      {"released version:0.9.0", "0.2.0", true},             // not a field of its own
      {"version:0.3.0", "0.2.0", false},
      {"file:kw.exe\tversion:0.2.0-rc.1", "0.2.0", false},
      {"version:latest", "0.2.0", false},  // compared as text when it is no version
      {"version:latest", "latest", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    const Status s = verify_update_signature(
        key_, update(sign("release", package_, false, c.comment), c.announced), package_);
    if (c.holds) {
      EXPECT_TRUE(s.ok()) << s.error_text();
      continue;
    }
    ASSERT_FALSE(s.ok());
    const std::string comment = c.comment;
    // Takes what follows the last "version:", which is 8 characters long:
    // "file:kw.exe\tversion:0.2.0-rc.1" gives "0.2.0-rc.1". This needs the version to be the last
    // field in each refused row.
    const std::string signed_version = comment.substr(comment.rfind("version:") + 8);
    EXPECT_EQ(s.error_text(),
              "The update was signed for version " + signed_version +
                  " but the update endpoint announced version " + c.announced +
                  ". The endpoint response may have been tampered with to force installing a "
                  "different release.");
  }
}

// The texts reach the page and the "Update check failed" notification word for word; the tests
// above compare against the constants, so the words themselves are pinned here.
TEST(SignatureTexts, AreWordForWord) {
  // EXPECT_STREQ compares the characters, where EXPECT_EQ on two C strings would compare their
  // addresses.
  EXPECT_STREQ(minisign::kInvalidEncoding, "Invalid encoding in minisign data");
  EXPECT_STREQ(minisign::kUnexpectedAlgorithm, "Unexpected signature algorithm");
  EXPECT_STREQ(minisign::kDifferentKey,
               "The signature was created with a different key than the one provided");
  EXPECT_STREQ(minisign::kVerificationFailed, "The signature verification failed");
}

TEST_F(SignatureTest, MalformedDataHasItsOwnTexts) {
  const std::string good = text_of(*base64_decode(sign("release", package_)));
  EXPECT_EQ(verify_update_signature(key_, update("not base64!"), package_).error_text(),
            "The signature is not valid Base64: it must be the whole contents of the package's "
            "minisign signature file");
  // Valid Base64 of something that is no signature file.
  EXPECT_EQ(verify_update_signature(key_, update(base64_encode(bytes_of("hello"))), package_)
                .error_text(),
            minisign::kInvalidEncoding);
  // A signature line that lost a character.
  std::string cut = good;
  // The second line of the file holds the signature and is Base64 in itself, inside the Base64
  // that wraps the whole file.
  const auto line2 = cut.find('\n') + 1;
  // Removes four characters, one whole Base64 group. The line can still be decoded but comes out 3
  // bytes short, so it is the length that has to be noticed.
  cut.erase(line2 + 4, 4);
  EXPECT_EQ(
      verify_update_signature(key_, update(base64_encode(bytes_of(cut))), package_).error_text(),
      minisign::kInvalidEncoding);
  // Another algorithm tag: "Ex" in place of "ED" (the first Base64 group of the line).
  std::string other_alg = good;
  // Four Base64 characters hold three bytes: the two of the algorithm tag and the first of the key
  // id. Changing the second byte and encoding all three again gives four characters, so nothing
  // after them moves.
  const auto tag = base64_decode(other_alg.substr(line2, 4));
  ASSERT_TRUE(tag.has_value());
  Bytes changed_tag = *tag;
  changed_tag[1] = 'x';
  other_alg.replace(line2, 4, base64_encode(changed_tag));
  EXPECT_EQ(verify_update_signature(key_, update(base64_encode(bytes_of(other_alg))), package_)
                .error_text(),
            minisign::kUnexpectedAlgorithm);
  // A broken public key.
  EXPECT_EQ(
      verify_update_signature("AAAA", update(sign("release", package_)), package_).error_text(),
      minisign::kInvalidEncoding);
}

TEST_F(SignatureTest, KeyFileAndKeyLineBothRead) {
  const std::string file = text_of(*base64_decode(key_));
  auto from_file = minisign::parse_public_key(file);
  ASSERT_TRUE(from_file.ok()) << from_file.error_text();
  // Drops the comment line in front, leaving the bare key line. Both forms must give the same key
  // and the same key id.
  const std::string line = file.substr(file.find('\n') + 1);
  auto from_line = minisign::parse_public_key(line);
  ASSERT_TRUE(from_line.ok());
  EXPECT_EQ(from_file->key, from_line->key);
  EXPECT_EQ(from_file->key_id, from_line->key_id);
}

}  // namespace
}  // namespace kw::updates
