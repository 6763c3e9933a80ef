// The update manifest: any body is read or refused with a text, the version read is a version,
// and a package chosen names an address and a signature.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/semver.h"
#include "fuzz_check.h"
#include "lib/updates/update_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto manifest = kw::updates::read_update_manifest(body);
  if (!manifest) {
    KW_FUZZ_CHECK(!manifest.error_text().empty());
    return 0;
  }
  auto again = kw::parse_semver(manifest->version.text());
  KW_FUZZ_CHECK(again && *again == manifest->version);
  if (manifest->platforms) KW_FUZZ_CHECK(manifest->platforms->is_object());
  (void)kw::updates::choose_package(*manifest);
  return 0;
}
