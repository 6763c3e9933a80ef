// kw-harness's reading of one input line: blank, one JSON object, or an error reply's text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "request_line.h"

using kw::harness::RequestLine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const RequestLine read = kw::harness::read_request_line(line);
  switch (read.kind) {
    case RequestLine::Kind::kBlank:
      KW_FUZZ_CHECK(line.find_first_not_of(" \t\r") == std::string::npos);
      break;
    case RequestLine::Kind::kRequest:
      KW_FUZZ_CHECK(read.request.is_object());
      break;
    case RequestLine::Kind::kInvalid:
      KW_FUZZ_CHECK(read.error == "invalid JSON" ||
                    read.error == "a request must be a JSON object");
      break;
  }
  return 0;
}
