#include "lib/login.h"

#include <nlohmann/json.hpp>

#include "core/json_text.h"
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

// The last member of that name of a top-level object, as JSON text.
std::optional<std::string_view> member(const JsonTopLevel& top, std::string_view name) {
  std::optional<std::string_view> found;
  for (const JsonMember& m : top.members)
    if (m.name == name) found = m.value;
  return found;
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
  // One JSON object, exactly: other members may hold any JSON values.
  const auto doc = scan_json_text(*text);
  if (!doc || doc->kind != JsonTopLevel::Kind::kObject) return std::nullopt;
  if (auto sealed = member(*doc, kProtectedKey)) {
    const auto stored = json_string_text(*sealed);
    if (!stored || !kept::is_sealed_token(*stored)) return std::nullopt;
    return kept::unseal_token(app.platform.desktop(), *stored);
  }
  auto token = member(*doc, "token");
  if (!token) return std::nullopt;
  return json_string_text(*token);
}

}  // namespace kw
