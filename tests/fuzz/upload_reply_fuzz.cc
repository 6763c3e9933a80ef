// The upload replies' reader: any body, also one nested deep, is read without a crash, and what
// it gives comes out of a reply written with those members again.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "deep_input.h"
#include "fuzz_check.h"
#include "kept/upload_protocol.h"

namespace {

void check(const std::string& body) {
  const kw::kept::ReplyDocument doc = kw::kept::read_reply_document(body);
  nlohmann::json again = nlohmann::json::object();
  if (doc.status) again["status"] = *doc.status;
  if (doc.received) again["received"] = *doc.received;
  const kw::kept::ReplyDocument back = kw::kept::read_reply_document(again.dump());
  KW_FUZZ_CHECK(back.status == doc.status && back.received == doc.received);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kw::fuzz::check_as_is_and_deep(data, size, check);
}
