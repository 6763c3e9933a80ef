// kw-harness's reading of one input line: blank, one JSON object, or an error reply's text; a
// line that yields an id is answered under it, and nothing read is nested past the limit.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "json_depth.h"
#include "request_line.h"

using kw::harness::RequestLine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const RequestLine read = kw::harness::read_request_line(line);
  const bool blank = line.find_first_not_of(" \t\r") == std::string::npos;
  KW_FUZZ_CHECK(blank == (read.kind == RequestLine::Kind::kBlank));
  KW_FUZZ_CHECK(json_depth(read.message.value) <= kw::kMaxJsonDepth);
  KW_FUZZ_CHECK(read.message.value.is_object());
  if (read.kind == RequestLine::Kind::kInvalid)
    KW_FUZZ_CHECK(read.error.rfind("invalid JSON", 0) == 0 ||
                  read.error == "a request must be a JSON object");
  if (read.kind == RequestLine::Kind::kRequest) KW_FUZZ_CHECK(read.message.error.empty());
  return 0;
}
