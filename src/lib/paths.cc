#include "lib/paths.h"

namespace kw {

std::optional<std::string> app_config_dir(App& app) {
  auto base = app.platform.desktop().config_base_dir();
  if (!base || base->empty()) return std::nullopt;
  std::string dir = *base;
  if (dir.back() != '/') dir += '/';
  return dir + app.context.identity.identifier;
}

std::optional<std::string> app_config_file(App& app, const std::string& name) {
  auto dir = app_config_dir(app);
  if (!dir) return std::nullopt;
  return *dir + "/" + name;
}

}  // namespace kw
