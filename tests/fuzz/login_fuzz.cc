// The login file's reader: any file gives a token or none, and a token it gives, saved again,
// reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_app.h"
#include "fuzz_check.h"
#include "lib/login.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& f = kw::fuzz::fuzz_app();
  f.put("login.json", std::string(reinterpret_cast<const char*>(data), size));
  const auto token = kw::load_login(f.app());
  if (token && !token->empty() && token->size() <= 300) {
    kw::save_login(f.app(), token);
    KW_FUZZ_CHECK(kw::load_login(f.app()) == token);
  }
  return 0;
}
