#include "lib/settings.h"

#include "core/json_text.h"
#include "lib/files.h"
#include "lib/paths.h"

namespace kw {

namespace {

std::optional<bool> literal_bool(std::string_view value) {
  if (value == "true") return true;
  if (value == "false") return false;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> settings_path(App& app) {
  return app_config_file(app, "settings.json");
}

std::optional<bool> parse_settings(std::string_view text) {
  // The whole text must be JSON; other members may hold any JSON values and are not decoded.
  const auto top = scan_json_text(text);
  if (!top) return std::nullopt;
  if (top->kind == JsonTopLevel::Kind::kArray) {
    if (top->elements.size() != 1) return std::nullopt;
    return literal_bool(top->elements[0]);
  }
  if (top->kind != JsonTopLevel::Kind::kObject) return std::nullopt;
  std::optional<bool> watch;
  int seen = 0;
  for (const JsonMember& m : top->members) {
    if (m.name != "watch") continue;
    // A second "watch" makes the file invalid even when both agree.
    if (++seen > 1) return std::nullopt;
    watch = literal_bool(m.value);
    if (!watch) return std::nullopt;
  }
  return watch;
}

void read_settings(App& app) {
  bool watch = true;
  if (auto path = settings_path(app)) {
    if (auto text = read_file_bytes(*path)) watch = parse_settings(*text).value_or(true);
  }
  app.state.watch.set(watch);
}

void save_settings(App& app, bool watch) {
  auto path = settings_path(app);
  if (!path) return;
  (void)create_parent_dirs(*path);
  (void)write_file(*path, watch ? R"({"watch":true})" : R"({"watch":false})");
}

void set_watch(App& app, bool on) {
  // The lock covers the store only: the writers of "settings.json" all run on the event-loop
  // thread, one after another, so the file still follows the values in their order, and the
  // drive watcher never waits for a write.
  app.state.watch.set(on);
  save_settings(app, on);
}

}  // namespace kw
