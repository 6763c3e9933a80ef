#include "lib/login.h"

#include <nlohmann/json.hpp>

#include "kept/token_seal.h"
#include "lib/files.h"
#include "lib/paths.h"

namespace kw {

namespace {

using nlohmann::json;

// The protected form: {"protected":"<the sealed token>"}, sealed as the library file seals its
// upload tokens. Earlier versions wrote {"token":"<the token>"}; the member name tells the two
// apart.
constexpr const char* kProtectedKey = "protected";
constexpr std::size_t kMaxTokenBytes = 300;

// One JSON value with only JSON white space around it (no byte-order mark).
std::optional<json> parse_document(const std::string& text) {
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) return std::nullopt;
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

}  // namespace

std::optional<std::string> login_path(App& app) {
  return app_config_file(app, "login.json");
}

void save_login(App& app, const std::optional<std::string>& token) {
  auto path = login_path(app);
  if (!path) return;
  if (token && !token->empty() && token->size() <= kMaxTokenBytes) {
    if (auto sealed = kept::seal_token(app.platform.desktop(), *token)) {
      (void)create_parent_dirs(*path);
      (void)write_file(*path, json{{kProtectedKey, *sealed}}.dump());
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
  if (auto sealed = doc->find(kProtectedKey); sealed != doc->end()) {
    if (!sealed->is_string()) return std::nullopt;
    const auto stored = sealed->get<std::string>();
    if (!kept::is_sealed_token(stored)) return std::nullopt;
    return kept::unseal_token(app.platform.desktop(), stored);
  }
  auto token = doc->find("token");
  if (token == doc->end() || !token->is_string()) return std::nullopt;
  return token->get<std::string>();
}

}  // namespace kw
