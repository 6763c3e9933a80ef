// The update package's zip unpacker: whatever the archive holds, nothing is written beside the
// target folder and nothing inside it is a link; a refused archive leaves the folder empty when
// the refusal is one of its checks.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "lib/updates/zip_unpack.h"

namespace fs = std::filesystem;

namespace {

const fs::path& scratch() {
  static const fs::path root = [] {
    std::string pattern = (fs::temp_directory_path() / "kw-fuzz-zip-XXXXXX").string();
    KW_FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    return fs::path(pattern);
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The target sits two levels down, so "../x" and "../../x" both land inside the scratch folder
  // where they can be seen.
  const fs::path outer = scratch() / "outer";
  const fs::path target = outer / "package";
  std::error_code ec;
  fs::remove_all(outer, ec);
  fs::create_directories(target);

  const std::vector<std::uint8_t> zip(data, data + size);
  const auto status = kw::updates::unpack_zip(zip, target.string());

  for (const auto& e : fs::directory_iterator(scratch())) KW_FUZZ_CHECK(e.path() == outer);
  for (const auto& e : fs::directory_iterator(outer)) KW_FUZZ_CHECK(e.path() == target);
  for (const auto& e : fs::recursive_directory_iterator(target)) KW_FUZZ_CHECK(!e.is_symlink());
  if (!status && status.error_text().rfind("The update archive was refused", 0) == 0)
    KW_FUZZ_CHECK(fs::is_empty(target));
  return 0;
}
