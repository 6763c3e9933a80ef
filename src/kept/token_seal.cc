#include "kept/token_seal.h"

#include <sodium.h>

#include <string_view>

#include "core/text.h"

namespace kw::kept {

namespace {

constexpr std::string_view kPrefix = "kwp1:";

std::string to_base64(const platform::Bytes& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<platform::Bytes> from_base64(std::string_view text) {
  platform::Bytes out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

}  // namespace

bool is_sealed_token(const std::string& stored) {
  return stored.starts_with(kPrefix);
}

std::optional<std::string> seal_token(platform::Desktop& desktop, const std::string& plain) {
  if (plain.empty()) return std::string();
  auto sealed = desktop.protect(platform::Bytes(plain.begin(), plain.end()));
  if (!sealed) return std::nullopt;
  return std::string(kPrefix) + to_base64(*sealed);
}

std::optional<std::string> unseal_token(platform::Desktop& desktop, const std::string& stored) {
  if (!is_sealed_token(stored)) return stored;
  auto bytes = from_base64(std::string_view(stored).substr(kPrefix.size()));
  if (!bytes) return std::nullopt;
  auto plain = desktop.unprotect(*bytes);
  if (!plain) return std::nullopt;
  std::string text(plain->begin(), plain->end());
  // A token is text; bytes that are not must not reach the library file or the service.
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace kw::kept
