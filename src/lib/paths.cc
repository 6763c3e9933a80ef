/*
 * Builds paths in the configuration folder, treating an empty folder as none so that no file name
 * lands directly under "/".
 */
#include "lib/paths.h"

namespace kw {

std::optional<std::string> app_config_dir(App& app) {
  auto dir = app.platform.desktop().app_config_dir(app.context.identity.identifier);
  if (!dir || dir->empty()) return std::nullopt;
  return dir;
}

std::optional<std::string> app_config_file(App& app, const std::string& name) {
  auto dir = app_config_dir(app);
  if (!dir) return std::nullopt;
  return *dir + "/" + name;
}

}  // namespace kw
