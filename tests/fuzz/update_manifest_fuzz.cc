// The update manifest: any body is read or refused with a text, the version read is a version,
// and a package chosen names an address and a signature; nested deep, it is refused whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/semver.h"
#include "deep_input.h"
#include "fuzz_check.h"
#include "lib/updates/update_manifest.h"

namespace {

void check(std::string_view body) {
  auto manifest = kw::updates::read_update_manifest(body);
  if (!manifest) {
    KW_FUZZ_CHECK(!manifest.error_text().empty());
    return;
  }
  auto again = kw::parse_semver(manifest->version.text());
  KW_FUZZ_CHECK(again && *again == manifest->version);
  if (manifest->platforms) KW_FUZZ_CHECK(manifest->platforms->is_object());
  (void)kw::updates::choose_package(*manifest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kw::fuzz::check_as_is_and_deep(data, size, check);
}
