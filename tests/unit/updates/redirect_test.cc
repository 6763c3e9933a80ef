// The updater follows redirections to https addresses only: a package moved to plain http is
// not fetched from there.
#include <gtest/gtest.h>

#include "core/http_client.h"
#include "uploads/scripted_server.h"

namespace kw {
namespace {

using testing::HttpRequestSeen;
using testing::ScriptedReply;
using testing::ScriptedServer;

TEST(UpdaterRedirects, ARedirectionToPlainHttpIsNotFollowed) {
  std::string origin;
  ScriptedServer server([&](const HttpRequestSeen& r) {
    if (r.target == "/moved")
      return ScriptedReply::status(200, "package", "application/octet-stream");
    ScriptedReply reply;
    reply.raw = "HTTP/1.1 302 Found\r\nLocation: " + origin + "/moved\r\nContent-Length: 0\r\n\r\n";
    return reply;
  });
  origin = server.origin();
  RealClock clock;
  HttpClientOptions options;
  options.user_agent = "KestrelWing-Updater/0.1.2";
  options.follow_https_redirects = true;
  auto client = HttpClient::create(options, clock);
  ASSERT_TRUE(client.ok());
  auto response = (*client)->request("GET", origin + "/package", {}, {});
  // libcurl refuses the hop itself, so the failure carries its description.
  ASSERT_FALSE(response.ok());
  EXPECT_NE(response.error_text().find("http"), std::string::npos) << response.error_text();
  EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
}  // namespace kw
