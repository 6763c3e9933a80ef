// The library file: whatever is read, saving it and reading it again gives the same library.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_app.h"
#include "fuzz_check.h"
#include "kept/library_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& f = kw::fuzz::fuzz_app();
  kw::App& app = f.app();
  app.library.items.set({});
  app.library.prefs.set({});
  f.put("kept-videos.json", std::string(reinterpret_cast<const char*>(data), size));
  kw::kept::load_library(app);
  const auto first = kw::kept::library_document(app);
  kw::kept::save_library(app);
  app.library.items.set({});
  app.library.prefs.set({});
  kw::kept::load_library(app);
  KW_FUZZ_CHECK(kw::kept::library_document(app) == first);
  return 0;
}
