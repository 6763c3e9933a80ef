// kw-harness: the whole program on the memory platform, driven by JSON lines.
//
//   kw-harness [--config-dir DIR] [--documents-dir DIR] [--origin URL] [--pubkey TEXT]
//              [--device NAME] [--fake-clock] [--protection-fails] [--protection-blocks]
//              [-- APP-ARGS...]
//
// `run` and `setup` run as in the real program; then every line of standard input is one request
// and every line of standard output one answer or one thing the program did (see
// tests/harness/README.md). Beyond the base protocol:
//   --fake-clock               the program's clock moves only by {"id":..,"sim":"advance","secs":N}
//   --protection-fails         protecting and unprotecting data fail from the start
//   --protection-blocks        protecting and unprotecting data wait from the start until
//                              {"sim":"protection_blocks","value":false} (a keyring prompt)
//   {"sim":"advance","secs":N} moves the fake clock N seconds (fractions allowed); ok null
//   end of standard input      waits up to 10 s for replies still owed, writes {"exit":0} and ends
//                              with code 0 without the orderly quit (no window state is saved)
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/clock.h"
#include "kw/build_config.h"
#include "lib/run.h"
#include "output.h"
#include "platform/memory/memory_platform.h"
#include "session.h"

namespace {

using kw::harness::Json;
using kw::harness::write_line;

std::string dump(const Json& v) {
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr,
               "kw-harness: %s\nusage: kw-harness [--config-dir DIR] [--documents-dir DIR] "
               "[--origin URL] [--pubkey TEXT] [--device NAME] [--fake-clock] [--protection-fails] "
               "[--protection-blocks] [-- APP-ARGS...]\n",
               why.c_str());
  std::exit(2);
}

void report_to_stdout(kw::memory::MemoryPlatform& p) {
  kw::memory::Observer o;
  o.on_event = [](const kw::memory::EmittedEvent& e) {
    write_line("{\"event\":" + dump(e.event) + ",\"to\":" + dump(e.target) +
               ",\"payload\":" + (e.payload_text.empty() ? dump(e.payload) : e.payload_text) + "}");
  };
  o.on_notification = [](const kw::memory::Notification& n) {
    write_line("{\"notification\":{\"title\":" + dump(n.title) + ",\"body\":" + dump(n.body) +
               "}}");
  };
  o.on_tray_text = [](const std::string& id, const std::string& text) {
    write_line("{\"tray\":{\"item\":" + dump(id) + ",\"text\":" + dump(text) + "}}");
  };
  o.on_window_op = [](const std::string& label, const std::string& op) {
    write_line("{\"window\":{\"label\":" + dump(label) + ",\"op\":" + dump(op) + "}}");
  };
  o.on_installer = [](const kw::memory::InstallerStart& s) {
    write_line("{\"installer\":{\"program\":" + dump(s.program) + ",\"args\":" + dump(s.args) +
               "}}");
  };
  o.on_exit = [](int code) { kw::harness::exit_process(code); };
  p.set_observer(std::move(o));
}

}  // namespace

int main(int argc, char** argv) {
  // Everything lives until _Exit: detached tasks of the program may still use it.
  auto* platform = new kw::memory::MemoryPlatform;
  kw::FakeClock* fake_clock = nullptr;
  kw::RunOptions options;
  options.args.push_back(argv[0]);

  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "--") {
      for (++i; i < argc; ++i) options.args.push_back(argv[i]);
    } else if (a == "--config-dir") {
      platform->set_config_dir(value());
    } else if (a == "--documents-dir") {
      platform->set_documents_dir(value());
    } else if (a == "--origin") {
      options.overrides.service_origin = value();
    } else if (a == "--pubkey") {
      options.overrides.updater_pubkey = value();
    } else if (a == "--device") {
      platform->set_device_name(value());
    } else if (a == "--protection-fails") {
      platform->set_protection_fails(true);
    } else if (a == "--protection-blocks") {
      platform->set_protection_blocks(true);
    } else if (a == "--fake-clock") {
      fake_clock = new kw::FakeClock;
    } else {
      usage("unknown option " + a);
    }
  }
  options.clock = fake_clock;
  report_to_stdout(*platform);

  const std::string origin = options.overrides.service_origin.value_or(KW_BUILD_SERVICE_ORIGIN);
  auto* session = new kw::harness::Session(*platform, origin, fake_clock);

  // Posted before the loop runs, so it runs right after start-up (the main window and setup):
  // requests are read only once the program is up.
  platform->post([platform, session] {
    std::thread([platform, session] {
      std::string line;
      while (std::getline(std::cin, line)) session->handle_line(line);
      session->drain(std::chrono::seconds(10));
      platform->exit_now(0);
    }).detach();
  });

  kw::harness::exit_process(kw::run(*platform, options));
}
