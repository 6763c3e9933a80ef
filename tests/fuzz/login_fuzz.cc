// The login file's reader: any file gives a token or none, and a token it gives, saved again,
// reads back the same; other members nest as deep as they like.
#include <cstddef>
#include <cstdint>
#include <string>

#include "deep_input.h"
#include "fuzz_app.h"
#include "fuzz_check.h"
#include "lib/login.h"

namespace {

void check(const std::string& text) {
  auto& f = kw::fuzz::fuzz_app();
  f.put("login.json", text);
  const auto token = kw::load_login(f.app());
  if (token && !token->empty() && token->size() <= 300) {
    kw::save_login(f.app(), token);
    KW_FUZZ_CHECK(kw::load_login(f.app()) == token);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kw::fuzz::check_as_is_and_deep(data, size, check);
}
