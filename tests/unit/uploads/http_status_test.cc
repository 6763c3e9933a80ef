/*
 * Compares http_status_text with whole expected texts. A code with a registered phrase gives the
 * number and that phrase; other codes keep their number and get "<unknown status code>", whether
 * they lie inside the usual range, like 306, or outside it, like 999.
 */
#include "core/http_status.h"

#include <gtest/gtest.h>

namespace kw {
namespace {

TEST(HttpStatusText, CodeAndRegisteredPhrase) {
  const std::pair<int, const char*> cases[] = {
      {200, "200 OK"},
      {204, "204 No Content"},
      {304, "304 Not Modified"},
      {404, "404 Not Found"},
      {409, "409 Conflict"},
      {413, "413 Content Too Large"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {511, "511 Network Authentication Required"},
      {100, "100 Continue"},
      {418, "418 <unknown status code>"},  // registered only as unused
      {306, "306 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {999, "999 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(http_status_text(code), text);
}

}  // namespace
}  // namespace kw
