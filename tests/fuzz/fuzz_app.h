// One application on the memory platform for the targets whose readers take an App: its
// configuration folder lies in a fresh temporary folder, emptied before each input.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/clock.h"
#include "core/runtime.h"
#include "lib/app.h"
#include "lib/files.h"
#include "manifest/app_context.h"
#include "platform/memory/memory_platform.h"

namespace kw::fuzz {

class FuzzApp {
 public:
  FuzzApp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kw-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    root_ = pattern;
    platform_.set_config_base_dir(root_ + "/config");
    auto context = build_app_context({});
    if (!context) throw std::runtime_error(context.error_text());
    context_ = std::move(*context);
    app_ = std::make_unique<App>(platform_, context_, clock_, runtime_,
                                 std::vector<std::string>{"/usr/bin/kestrelwing"});
  }
  ~FuzzApp() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  App& app() { return *app_; }

  // The configuration folder, empty.
  std::string fresh_config_dir() {
    const std::string dir = root_ + "/config/" + context_.identity.identifier;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::filesystem::create_directories(dir);
    return dir;
  }

  // Puts `bytes` in the configuration folder as `name`.
  void put(const std::string& name, const std::string& bytes) {
    if (!write_file(fresh_config_dir() + "/" + name, bytes))
      throw std::runtime_error("write failed");
  }

 private:
  std::string root_;
  memory::MemoryPlatform platform_;
  FakeClock clock_;
  Runtime runtime_;
  AppContext context_;
  std::unique_ptr<App> app_;
};

// One application for the whole run: made on first use, never freed (workers may hold it).
inline FuzzApp& fuzz_app() {
  static FuzzApp* app = new FuzzApp;
  return *app;
}

}  // namespace kw::fuzz
