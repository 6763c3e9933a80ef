/*
 * Parses minisign keys and signatures into fixed-size fields and checks data against them. Both
 * parsers split the text into lines, decode the Base64 lines to an exact length and only then copy
 * fields out by offset. verify takes the parsed values, compares the key ids first, then checks
 * the signature of the data and last the global signature. A trusted comment that has merely been
 * parsed proves nothing until verify succeeds.
 */
#include "core/minisign.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

#include "core/base64.h"

namespace kw::minisign {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

void init_sodium() {
  static const bool ready = [] { return sodium_init() >= 0; }();
  (void)ready;
}

// Splits at "\n", dropping one "\r" before each break; a final break ends the last line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The lines are views into the caller's text and hold only as long as that text does.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    // Without a further break nl is npos, and substr then gives the whole rest as the last line.
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  // Blank lines after the last one are no part of the file.
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::optional<std::vector<std::uint8_t>> decode_exact(std::string_view line, std::size_t size) {
  auto bytes = base64_decode(line);
  // The exact size is what lets the callers index and memcpy at fixed offsets without checks of
  // their own.
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  auto lines = split_lines(text);
  if (lines.size() == 2 && starts_with(lines[0], kUntrustedPrefix)) lines.erase(lines.begin());
  if (lines.size() != 1) return Error{kInvalidEncoding};
  // 42 bytes: the tag at 0, the key id at 2 and the key at 10.
  const auto bytes = decode_exact(lines[0], 2 + 8 + 32);
  if (!bytes) return Error{kInvalidEncoding};
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return Error{kUnexpectedAlgorithm};
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.size() != 4 || !starts_with(lines[0], kUntrustedPrefix) ||
      !starts_with(lines[2], kTrustedPrefix))
    return Error{kInvalidEncoding};
  const auto sig = decode_exact(lines[1], 2 + 8 + 64);
  const auto global = decode_exact(lines[3], 64);
  if (!sig || !global) return Error{kInvalidEncoding};
  Signature out;
  const std::uint8_t a0 = (*sig)[0], a1 = (*sig)[1];
  if (a0 == 'E' && a1 == 'd')
    out.prehashed = false;
  else if (a0 == 'E' && a1 == 'D')
    out.prehashed = true;
  else
    return Error{kUnexpectedAlgorithm};
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.signature.data(), sig->data() + 10, 64);
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

Status verify(const PublicKey& key, const Signature& sig, const std::uint8_t* data,
              std::size_t size) {
  init_sodium();
  // The id is only a label: a match proves nothing, but a mismatch gives a clearer error than a
  // failed verification would.
  if (key.key_id != sig.key_id) return Error{kDifferentKey};
  int bad;
  if (sig.prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    // The output length is a parameter of BLAKE2b, so a shorter buffer would give another hash,
    // not a prefix of this one.
    crypto_generichash(hash.data(), hash.size(), data, size, nullptr, 0);
    bad =
        crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(), key.key.data());
  } else {
    bad = crypto_sign_verify_detached(sig.signature.data(), data, size, key.key.data());
  }
  if (bad != 0) return Error{kVerificationFailed};
  // The global signature binds the trusted comment to this signature.
  std::vector<std::uint8_t> signed_part(sig.signature.begin(), sig.signature.end());
  // The text is appended without its prefix, as parse_signature stored it, and after the 64
  // signature bytes; other bytes or another order would not verify.
  signed_part.insert(signed_part.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), signed_part.data(),
                                  signed_part.size(), key.key.data()) != 0)
    return Error{kVerificationFailed};
  return {};
}

}  // namespace kw::minisign
