// The page bridge's reading of one relay message: [page URL, page origin, the page's call as JSON
// text], then the call {"id":…,"cmd":…,"args":…}. Whatever the text, nothing read is nested
// deeper than the limit, a call that yields an id can be answered under it, and a readable call
// names its command.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json_message.h"
#include "core/page_call.h"
#include "deep_input.h"
#include "fuzz_check.h"
#include "json_depth.h"

using nlohmann::json;

namespace {

void check_call(std::string_view text) {
  const kw::PageCall call = kw::read_page_call(text);
  KW_FUZZ_CHECK(json_depth(call.id) < kw::kMaxJsonDepth);
  KW_FUZZ_CHECK(json_depth(call.args) < kw::kMaxJsonDepth);
  KW_FUZZ_CHECK(call.has_id || call.id.is_null());
  if (call.has_id) {
    // The reply echoes the id: it must read back as JSON, and with the same id.
    const std::string reply = "{\"id\":" + call.id.dump() + ",\"ok\":null}";
    const kw::JsonMessage back = kw::read_json_message(reply);
    KW_FUZZ_CHECK(back.error.empty() && back.bad.empty());
    KW_FUZZ_CHECK(back.value["id"] == call.id);
  }
  if (call.readable()) KW_FUZZ_CHECK(call.command.has_value());
  if (!call.args_error.empty()) KW_FUZZ_CHECK(call.command.has_value());
}

void check_message(const std::string& raw) {
  // The input as the page's call itself, and as the relay's whole message.
  check_call(raw);
  const kw::JsonMessage outer = kw::read_json_message("{\"m\":" + raw + "}");
  KW_FUZZ_CHECK(json_depth(outer.value) <= kw::kMaxJsonDepth);
  const auto m = outer.value.find("m");
  if (!outer.error.empty() || m == outer.value.end() || !m->is_array() || m->size() != 3 ||
      !(*m)[2].is_string())
    return;
  check_call((*m)[2].get_ref<const std::string&>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kw::fuzz::check_as_is_and_deep(data, size, check_message);
}
