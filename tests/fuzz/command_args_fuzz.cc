// The reader of a command's arguments: every typed read of every member either gives a value of
// the asked type or fails with an argument error, never anything else.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/json_message.h"
#include "fuzz_check.h"
#include "lib/dispatcher.h"

namespace {

// One typed read: a value, or the argument error and nothing else.
template <class Read>
void attempt(Read read) {
  try {
    read();
  } catch (const kw::ArgumentError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);
  // The arguments as the page bridge hands them on: read by its bounded reader.
  kw::JsonMessage read = kw::read_json_message("{\"args\":" + raw + "}");
  if (!read.error.empty() || !read.bad.empty()) return 0;
  kw::platform::Payload payload = std::move(read.value["args"]);
  const kw::Json& args = std::get<kw::Json>(payload);
  std::vector<std::string> names = {"on", "id", "missing", ""};
  if (args.is_object())
    for (const auto& item : args.items()) names.push_back(item.key());
  kw::Args a(payload, "fuzz_command");
  for (const std::string& name : names) {
    const char* n = name.c_str();
    attempt([&] { (void)a.text(n); });
    attempt([&] { (void)a.opt_text(n); });
    attempt([&] { (void)a.boolean(n); });
    attempt([&] { (void)a.opt_bool(n); });
    attempt([&] { (void)a.u32(n); });
    attempt([&] { (void)a.opt_u32(n); });
    attempt([&] { (void)a.u64(n); });
    attempt([&] {
      const auto v = a.opt_f64(n);
      KW_FUZZ_CHECK(!v || (args.is_object() && args.contains(name) && args[name].is_number()));
    });
  }
  return 0;
}
