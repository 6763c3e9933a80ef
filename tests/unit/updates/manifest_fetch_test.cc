// What the update check reads of the service's replies: the manifest of a success, up to a
// bound, and nothing of any other reply.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "core/http_client.h"
#include "lib/updates/updater.h"
#include "uploads/scripted_server.h"

namespace kw::updates {
namespace {

using testing::HttpRequestSeen;
using testing::ScriptedReply;
using testing::ScriptedServer;

const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;

Updater updater_for(const std::string& origin, Clock& clock) {
  Updater u;
  u.endpoint = origin + "/desktop/latest.json";
  u.current = parse_semver("0.1.0").value();
  u.user_agent = "KestrelWing-Updater/0.1.0";
  u.clock = &clock;
  return u;
}

TEST(ManifestFetch, AManifestPastTheBoundIsRefusedWithAClearError) {
  const std::string huge =
      R"({"version":"9.9.9","pad":")" + std::string(kMaxDocumentBytes, 'p') + "\"}";
  ScriptedServer server([&](const HttpRequestSeen&) { return ScriptedReply::json(huge); });
  RealClock clock;
  auto info = fetch_update_info(updater_for(server.origin(), clock));
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error_text(), "The reply is larger than 4194304 bytes");
}

TEST(ManifestFetch, AnErrorReplyWhoseBodyStallsEndsAtOnce) {
  ScriptedServer server([](const HttpRequestSeen&) {
    ScriptedReply r;
    r.raw = "HTTP/1.1 500 X\r\nContent-Length: 1000000\r\n\r\nthe start";
    return r;
  });
  RealClock clock;
  // Waiting for the body would take the client's whole time limit.
  auto info = fetch_update_info(updater_for(server.origin(), clock));
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error_text(), "Could not fetch a valid release JSON from the remote");
}

// A redirection that is not followed (it names no Location to go to) is the final reply: its body
// is bounded like any other's, here not read at all. Waiting for it would take the client's time
// limit, or for ever for the package, which has none.
TEST(ManifestFetch, ARedirectionWithoutALocationIsTheFinalReply) {
  for (const char* location : {"", "Location: \r\n", "Location:   \r\n"}) {
    SCOPED_TRACE(location);
    ScriptedServer server([&](const HttpRequestSeen&) {
      ScriptedReply r;
      r.raw = std::string("HTTP/1.1 302 Found\r\n") + location +
              "Content-Length: 1000000\r\n\r\nthe start";
      return r;
    });
    RealClock clock;
    const Updater u = updater_for(server.origin(), clock);
    auto info = fetch_update_info(u);
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error_text(), "Could not fetch a valid release JSON from the remote");

    UpdateDescription update;
    update.url = server.origin() + "/package.exe";
    auto package = download_update(u, update);
    ASSERT_FALSE(package.ok());
    EXPECT_EQ(package.error_text(), "Download request failed with status: 302 Found");
  }
}

}  // namespace
}  // namespace kw::updates
