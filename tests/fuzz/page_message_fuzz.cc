// The page bridge's reading of one relay message: [page URL, page origin, the page's call as JSON
// text], then the call {"id":…,"cmd":…,"args":…}, and the reply text that echoes the call's id.
// The steps are those of the GTK bridge's message handler, which needs a web view to run.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"

using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);
  const json message = json::parse(raw, nullptr, false);
  if (!message.is_array() || message.size() != 3 || !message[0].is_string() ||
      !message[1].is_string() || !message[2].is_string())
    return 0;
  const json call = json::parse(message[2].get<std::string>(), nullptr, false);
  if (!call.is_object() || !call.contains("id")) return 0;
  const std::string reply =
      "{\"id\":" + call["id"].dump(-1, ' ', false, json::error_handler_t::replace) +
      ",\"ok\":null}";
  // The reply is read back by the page: it must be one JSON value again.
  KW_FUZZ_CHECK(json::accept(reply));
  return 0;
}
