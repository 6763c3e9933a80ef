// The package's minisign signature, and the version its trusted comment names.
#include <string_view>

#include "core/base64.h"
#include "core/minisign.h"
#include "lib/updates/updater.h"

namespace kw::updates {

namespace {

// Copies by range, so a zero byte in the decoded data does not cut the text short.
std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The value of the "version:" field among the tab-separated fields of a trusted comment.
std::optional<std::string> signed_version(std::string_view comment) {
  constexpr std::string_view kField = "version:";
  while (true) {
    // With no tab left, find gives npos and substr takes the whole rest, so the last field is
    // still tested before the search ends.
    const std::size_t tab = comment.find('\t');
    std::string_view field = comment.substr(0, tab);
    // The name must open the field. With the fields "file:a.zip" and "version: 1.2.0", the second
    // pass matches and yields "1.2.0".
    if (field.substr(0, kField.size()) == kField) {
      field.remove_prefix(kField.size());
      while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
      while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
      return std::string(field);
    }
    if (tab == std::string_view::npos) return std::nullopt;
    comment.remove_prefix(tab + 1);
  }
}

// Two versions that parse compare by value. If either does not parse, the texts are compared
// without their leading "v", so "vnightly" equals "nightly".
bool same_version(const std::string& a, const std::string& b) {
  const auto va = parse_semver_lenient(a), vb = parse_semver_lenient(b);
  if (va && vb) return *va == *vb;
  const auto strip = [](std::string_view s) {
    while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
    return s;
  };
  return strip(a) == strip(b);
}

}  // namespace

Status verify_update_signature(const std::string& pubkey, const UpdateDescription& update,
                               const Bytes& package) {
  // Both inputs are Base64 around a whole minisign text file, hence the decoding before each
  // parse.
  const auto sig_file = base64_decode(update.signature);
  if (!sig_file)
    return Error{
        "The signature is not valid Base64: it must be the whole contents of the package's "
        "minisign signature file"};
  const auto key_file = base64_decode(pubkey);
  if (!key_file) return Error{minisign::kInvalidEncoding};
  auto key = minisign::parse_public_key(as_text(*key_file));
  if (!key) return key.error();
  auto sig = minisign::parse_signature(as_text(*sig_file));
  if (!sig) return sig.error();
  // The trusted comment is consulted only after this succeeds; a comment without a version field
  // then passes.
  if (auto s = minisign::verify(*key, *sig, package.data(), package.size()); !s) return s;

  if (auto version = signed_version(sig->trusted_comment);
      version && !same_version(*version, update.version))
    return Error{"The update was signed for version " + *version +
                 " but the update endpoint announced version " + update.version +
                 ". The endpoint response may have been tampered with to force installing a "
                 "different release."};
  return {};
}

}  // namespace kw::updates
