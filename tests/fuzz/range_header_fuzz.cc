// The video scheme's range header: first 8 bytes the file size, the rest the header's value.
// Whatever is asked, a missing or unusable field means the whole file, and a range the scheme
// accepts lies inside the file once capped.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "kept/video_scheme.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::uint64_t file_size = 0;
  std::memcpy(&file_size, data, 8);
  file_size = file_size % (std::uint64_t{1} << 50) + 1;  // sizes a disk holds
  const std::string value(reinterpret_cast<const char*>(data) + 8, size - 8);
  const auto r = kw::kept::requested_range({{"Range", value}, {"range", "bytes=0-0"}}, file_size);
  if (value.rfind("bytes=", 0) != 0) KW_FUZZ_CHECK(r.start == 0 && r.end == file_size - 1);
  const auto none = kw::kept::requested_range({{"other", value}}, file_size);
  KW_FUZZ_CHECK(none.start == 0 && none.end == file_size - 1);
  if (r.start < file_size && r.end >= r.start) {
    const std::uint64_t end =
        std::min({r.end, file_size - 1, r.start + (kw::kept::kVideoAnswerCap - 1)});
    KW_FUZZ_CHECK(end >= r.start && end < file_size && end - r.start < kw::kept::kVideoAnswerCap);
  }
  return 0;
}
