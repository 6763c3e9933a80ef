/*
 * Sorts one input line into blank, invalid or a request, together with the parsed message and its
 * id.
 */
#include "request_line.h"

namespace kw::harness {

RequestLine read_request_line(const std::string& line) {
  RequestLine out;
  if (line.find_first_not_of(" \t\r") == std::string::npos) return out;
  out.message = read_json_message(line);
  // Read before the error check, so that an error reply can still carry the id.
  out.id = out.message.value.value("id", nlohmann::json(nullptr));
  if (!out.message.error.empty()) {
    out.kind = RequestLine::Kind::kInvalid;
    out.error = out.message.not_object ? "a request must be a JSON object"
                                       : "invalid JSON: " + out.message.error;
    return out;
  }
  out.kind = RequestLine::Kind::kRequest;
  return out;
}

}  // namespace kw::harness
