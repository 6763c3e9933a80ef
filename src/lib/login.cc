#include "lib/login.h"

#include <sodium.h>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "lib/files.h"
#include "lib/paths.h"

namespace kw {

namespace {

using nlohmann::json;

// The protected form: {"protected":"<Base64 of the protected bytes>"}. Earlier versions wrote
// {"token":"<the token>"}; the member name tells the two apart.
constexpr const char* kProtectedKey = "protected";
constexpr std::size_t kMaxTokenBytes = 300;

std::string to_base64(const platform::Bytes& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<platform::Bytes> from_base64(const std::string& text) {
  platform::Bytes out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

// One JSON value with only JSON white space around it (no byte-order mark).
std::optional<json> parse_document(const std::string& text) {
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) return std::nullopt;
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

std::optional<std::string> unprotect_token(App& app, const json& sealed) {
  if (!sealed.is_string()) return std::nullopt;
  auto bytes = from_base64(sealed.get<std::string>());
  if (!bytes) return std::nullopt;
  auto plain = app.platform.desktop().unprotect(*bytes);
  if (!plain) return std::nullopt;
  std::string token(plain->begin(), plain->end());
  if (!is_valid_utf8(token)) return std::nullopt;
  return token;
}

}  // namespace

std::optional<std::string> login_path(App& app) {
  return app_config_file(app, "login.json");
}

void save_login(App& app, const std::optional<std::string>& token) {
  auto path = login_path(app);
  if (!path) return;
  if (token && !token->empty() && token->size() <= kMaxTokenBytes) {
    auto sealed = app.platform.desktop().protect(platform::Bytes(token->begin(), token->end()));
    if (sealed) {
      (void)create_parent_dirs(*path);
      (void)write_file(*path, json{{kProtectedKey, to_base64(*sealed)}}.dump());
      return;
    }
    // The token is never written in the clear; an older token left in the file would be handed
    // back in place of this one, so it goes too.
  }
  (void)remove_file(*path);
}

std::optional<std::string> load_login(App& app) {
  auto path = login_path(app);
  if (!path) return std::nullopt;
  auto text = read_file_bytes(*path);
  if (!text) return std::nullopt;
  auto doc = parse_document(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  if (auto sealed = doc->find(kProtectedKey); sealed != doc->end())
    return unprotect_token(app, *sealed);
  auto token = doc->find("token");
  if (token == doc->end() || !token->is_string()) return std::nullopt;
  return token->get<std::string>();
}

}  // namespace kw
