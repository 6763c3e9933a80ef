// The library file: whatever is read, saving it and reading it again gives the same library, also
// when the file nests deep.
#include <cstddef>
#include <cstdint>
#include <string>

#include "deep_input.h"
#include "fuzz_app.h"
#include "fuzz_check.h"
#include "kept/library_file.h"

namespace {

void check(const std::string& text) {
  auto& f = kw::fuzz::fuzz_app();
  kw::App& app = f.app();
  app.library.items.set({});
  app.library.prefs.set({});
  f.put("kept-videos.json", text);
  kw::kept::load_library(app);
  const auto first = kw::kept::library_document(app);
  kw::kept::save_library(app);
  app.library.items.set({});
  app.library.prefs.set({});
  kw::kept::load_library(app);
  KW_FUZZ_CHECK(kw::kept::library_document(app) == first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kw::fuzz::check_as_is_and_deep(data, size, check);
}
