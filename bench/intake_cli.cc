// The intake's scan and probe as a command, so the benchmark script can time them as whole
// processes beside `find` and `openssl dgst`:
//   intake_cli scan ROOT        prints the scan result's JSON
//   intake_cli file_info PATH   prints the file information's JSON (exit code 1 on an error)
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/app_state.h"
#include "lib/intake/folder_scanner.h"
#include "lib/intake/logger_probe.h"
#include "lib/intake/scan_result_json.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s scan ROOT | file_info PATH\n", argv[0]);
    return 2;
  }
  const std::string what = argv[1], path = argv[2];
  if (what == "scan") {
    kw::AppState state;
    const auto result = kw::intake::scan_folder(state, path, path);
    const std::string text = kw::intake::write_scan_result(result);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
  }
  if (what == "file_info") {
    const auto info = kw::intake::probe_logger(path);
    if (!info) {
      std::fprintf(stderr, "%s\n", info.error_text().c_str());
      return 1;
    }
    std::printf("%s\n", info->dump().c_str());
    return 0;
  }
  std::fprintf(stderr, "unknown command %s\n", what.c_str());
  return 2;
}
