#include "lib/settings.h"

#include <nlohmann/json.hpp>

#include "lib/files.h"
#include "lib/paths.h"

namespace kw {

namespace {

using nlohmann::json;

// Checks the document's shape while it is read, so that a repeated "watch" (which a parsed value
// would hide) is seen. Returning false stops the parse.
class SettingsReader final : public nlohmann::json_sax<json> {
 public:
  std::optional<bool> result() const {
    if (top_ == Top::kObject && seen_watch_) return watch_;
    if (top_ == Top::kArray && elements_ == 1) return watch_;
    return std::nullopt;
  }

  bool null() override { return value(false, false); }
  bool boolean(bool v) override { return value(true, v); }
  bool number_integer(number_integer_t) override { return value(false, false); }
  bool number_unsigned(number_unsigned_t) override { return value(false, false); }
  bool number_float(number_float_t, const string_t&) override { return value(false, false); }
  bool string(string_t&) override { return value(false, false); }
  bool binary(binary_t&) override { return value(false, false); }

  bool start_object(std::size_t) override {
    if (depth_ == 0)
      top_ = Top::kObject;
    else if (!value(false, false))
      return false;
    ++depth_;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ != 1) return true;
    watch_next_ = k == "watch";
    if (!watch_next_) return true;
    if (seen_watch_) return false;
    seen_watch_ = true;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0)
      top_ = Top::kArray;
    else if (!value(false, false))
      return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Top { kNone, kObject, kArray };

  // A scalar, or the start of a nested container, at the current depth.
  bool value(bool is_bool, bool v) {
    if (depth_ == 0) return false;  // a scalar document is no Settings
    if (depth_ != 1) return true;
    if (top_ == Top::kObject) {
      if (!watch_next_) return true;
      watch_next_ = false;
      watch_ = v;
      return is_bool;
    }
    ++elements_;
    watch_ = v;
    return is_bool && elements_ == 1;
  }

  Top top_ = Top::kNone;
  int depth_ = 0;
  bool watch_next_ = false;
  bool seen_watch_ = false;
  bool watch_ = true;
  int elements_ = 0;
};

}  // namespace

std::optional<std::string> settings_path(App& app) {
  return app_config_file(app, "settings.json");
}

std::optional<bool> parse_settings(std::string_view text) {
  // The JSON reader would skip a byte-order mark; a document that starts with one is not JSON.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  SettingsReader reader;
  if (!json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, true, false))
    return std::nullopt;
  return reader.result();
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
  auto watch = app.state.watch.lock();
  *watch = on;
  save_settings(app, on);
}

}  // namespace kw
