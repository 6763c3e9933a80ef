// One line of kw-harness's standard input read as a request.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/json_message.h"

namespace kw::harness {

struct RequestLine {
  enum class Kind { kBlank, kRequest, kInvalid };
  Kind kind = Kind::kBlank;
  // kRequest and kInvalid: the request as the page bridge reads a page's call, checked while
  // reading, so a line nested too deep or holding a lone surrogate still yields its id.
  JsonMessage message;
  nlohmann::json id;  // null when absent or unreadable
  std::string error;  // kInvalid: the text of the error reply
};

// Blank lines (spaces, tabs, a carriage return) are no requests; anything else must be one JSON
// object.
RequestLine read_request_line(const std::string& line);

}  // namespace kw::harness
