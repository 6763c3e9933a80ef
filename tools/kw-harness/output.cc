#include "output.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace kw::harness {

namespace {
std::mutex out_mutex;

// Invalid UTF-8 in a text (a path, say) must not make a line unwritable.
std::string dump(const Json& v) {
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}
}  // namespace

void write_line(const std::string& line) {
  std::lock_guard g(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void exit_process(int code) {
  // Held until the process is gone: nothing is written after the exit line.
  out_mutex.lock();
  const std::string line = "{\"exit\":" + std::to_string(code) + "}\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

void reply_ok_text(const Json& id, const std::string& value_text) {
  write_line("{\"id\":" + dump(id) + ",\"ok\":" + value_text + "}");
}
void reply_ok(const Json& id, const Json& value) {
  reply_ok_text(id, dump(value));
}
void reply_bytes(const Json& id, const std::string& base64) {
  write_line("{\"id\":" + dump(id) + ",\"bytes_b64\":" + dump(base64) + "}");
}
void reply_err(const Json& id, const std::string& text) {
  write_line("{\"id\":" + dump(id) + ",\"err\":" + dump(text) + "}");
}

}  // namespace kw::harness
