#include "request_line.h"

namespace kw::harness {

RequestLine read_request_line(const std::string& line) {
  RequestLine out;
  if (line.find_first_not_of(" \t\r") == std::string::npos) return out;
  out.request = nlohmann::json::parse(line, nullptr, false);
  if (out.request.is_discarded() || !out.request.is_object()) {
    out.kind = RequestLine::Kind::kInvalid;
    out.error = out.request.is_discarded() ? "invalid JSON" : "a request must be a JSON object";
    out.request = nullptr;
    return out;
  }
  out.kind = RequestLine::Kind::kRequest;
  return out;
}

}  // namespace kw::harness
