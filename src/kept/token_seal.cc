/*
 * Turns upload tokens into their stored form and back through the desktop's data protection. The
 * prefix alone decides whether unseal_token decodes a token or returns it unchanged.
 */
#include "kept/token_seal.h"

#include <string_view>

#include "core/base64.h"
#include "core/text.h"

namespace kw::kept {

namespace {

constexpr std::string_view kPrefix = "kwp1:";

}  // namespace

bool is_sealed_token(const std::string& stored) {
  return stored.starts_with(kPrefix);
}

std::optional<std::string> seal_token(platform::Desktop& desktop, const std::string& plain) {
  if (plain.empty()) return std::string();
  auto sealed = desktop.protect(platform::Bytes(plain.begin(), plain.end()));
  if (!sealed) return std::nullopt;
  // Base64 turns the protected bytes, which can have any value, into text that a JSON string can
  // hold.
  return std::string(kPrefix) + base64_encode(*sealed);
}

std::optional<std::string> unseal_token(platform::Desktop& desktop, const std::string& stored) {
  // An empty token has no prefix and comes back empty, matching seal_token.
  if (!is_sealed_token(stored)) return stored;
  auto bytes = base64_decode(std::string_view(stored).substr(kPrefix.size()));
  if (!bytes) return std::nullopt;
  auto plain = desktop.unprotect(platform::Bytes(bytes->begin(), bytes->end()));
  if (!plain) return std::nullopt;
  std::string text(plain->begin(), plain->end());
  // A token is text; bytes that are not must not reach the library file or the service.
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace kw::kept
