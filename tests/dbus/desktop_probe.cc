// One Linux desktop service per run, for the D-Bus tests:
//   desktop_probe notify TITLE BODY          -> {"ok":true} or {"error":TEXT}
//   desktop_probe protect KEYFILE TEXT       -> {"sealed_hex":HEX}
//   desktop_probe unprotect KEYFILE HEX      -> {"plain":TEXT} or {"error":TEXT}
// protect and unprotect use the Secret Service first and KEYFILE as the fallback.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/gtk/linux_desktop_services.h"
#include "platform/linux/desktop.h"

using nlohmann::json;

namespace {

std::string hex(const kw::platform::Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (auto c : b) {
    s.push_back(digits[c >> 4]);
    s.push_back(digits[c & 15]);
  }
  return s;
}

kw::platform::Bytes unhex(const std::string& s) {
  kw::platform::Bytes b;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2)
    b.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string op = argv[1];
  kw::linux_platform::LinuxDesktopConfig config;
  config.identifier = "app.kestrelwing.test";
  config.gui = kw::gtk_platform::make_gui_services(config.identifier, "KestrelWing");
  config.key_file_path = argv[2];
  config.report = [](const std::string& text) { std::cerr << text << std::endl; };
  kw::linux_platform::LinuxDesktop desktop(std::move(config));

  json out;
  if (op == "notify") {
    auto shown = desktop.notify(argv[2], argv[3]);
    out = shown ? json{{"ok", true}} : json{{"error", shown.error_text()}};
  } else if (op == "protect") {
    std::string text = argv[3];
    auto sealed = desktop.protect(kw::platform::Bytes(text.begin(), text.end()));
    out = sealed ? json{{"sealed_hex", hex(*sealed)}} : json{{"error", sealed.error_text()}};
  } else if (op == "unprotect") {
    auto plain = desktop.unprotect(unhex(argv[3]));
    out = plain ? json{{"plain", std::string(plain->begin(), plain->end())}}
                : json{{"error", plain.error_text()}};
  } else {
    return 2;
  }
  std::cout << out.dump() << std::endl;
  return 0;
}
