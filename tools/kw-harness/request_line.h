// One line of kw-harness's standard input read as a request.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kw::harness {

struct RequestLine {
  enum class Kind { kBlank, kRequest, kInvalid };
  Kind kind = Kind::kBlank;
  nlohmann::json request;  // kRequest: a JSON object
  std::string error;       // kInvalid: the text of the error reply
};

// Blank lines (spaces, tabs, a carriage return) are no requests; anything else must be one JSON
// object.
RequestLine read_request_line(const std::string& line);

}  // namespace kw::harness
