// The three upload exchanges against a server whose every reply the test writes.
#include "kept/upload_protocol.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <variant>

#include "scripted_server.h"

namespace kw::kept {
namespace {

using testing::HttpRequestSeen;
using testing::ScriptedReply;
using testing::ScriptedServer;

// Set up during static initialisation, before a test can start a server thread, because libcurl
// does not promise on every build that its global setup may run beside other threads.
const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;

// The vid ends up in the request path and the token in the x-upload-token header. The size of 100
// does not limit the chunk tests, which send at offsets far past it and are still accepted.
Kept record(std::string token = "tok-1") {
  Kept k;
  k.vid = "vid-1";
  k.token = std::move(token);
  k.size = 100;
  return k;
}

// The HTTP client measures time on this clock during its requests, so the clock is declared first:
// members are destroyed in reverse order, and the client goes before the clock it uses.
struct Client {
  FakeClock clock;
  std::unique_ptr<HttpClient> http;
  // The default equals the overall limit that upload_client_options gives. Tests with a stalling
  // server pass a shorter one, so that a wait for the reply ends soon.
  explicit Client(Duration overall = std::chrono::seconds(900)) {
    HttpClientOptions o;
    o.user_agent = "KestrelWing-Windows/0.1.2";
    o.overall_timeout = overall;
    http = std::move(HttpClient::create(o, clock).value());
  }
};

std::string note_of(const UploadOutcome& o) {
  return o.note;
}

TEST(UploadClient, OptionsNameTheVersionAndTheTimeOuts) {
  AppContext c;
  c.identity.version_text = "0.1.2";
  const HttpClientOptions o = upload_client_options(c);
  EXPECT_EQ(o.user_agent, "KestrelWing-Windows/0.1.2");
  EXPECT_EQ(o.connect_timeout, std::chrono::seconds(20));
  EXPECT_EQ(o.overall_timeout, std::chrono::seconds(900));
  EXPECT_EQ(upload_address("https://kestrelwing.app", "a-1"),
            "https://kestrelwing.app/api/video-upload/a-1");
}

// A line break would end the header early and start another, so the value is refused when the
// client is built, before there is any request to send.
TEST(UploadClient, AUserAgentThatIsNoHeaderValueFailsTheBuild) {
  FakeClock clock;
  HttpClientOptions o;
  o.user_agent = "KestrelWing-Windows/0.1\n2";
  EXPECT_FALSE(HttpClient::create(o, clock).ok());
}

// The client and the server both live outside the loop, so the three exchanges can share one
// connection. The count of 1 at the end shows that each exchange leaves the connection fit for the
// next.
TEST(UploadQuery, SendsTheTokenAndTheUserAgentAndReusesTheConnection) {
  ScriptedServer server([](const HttpRequestSeen&) {
    return ScriptedReply::json(R"({"status":"uploading","received":7})");
  });
  Client c;
  for (int i = 0; i < 3; ++i) {
    auto r = query_upload_state(*c.http, server.origin(), record());
    ASSERT_TRUE(std::holds_alternative<std::uint64_t>(r));
    EXPECT_EQ(std::get<std::uint64_t>(r), 7u);
  }
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/api/video-upload/vid-1");
  EXPECT_EQ(seen[0].headers.at("x-upload-token"), "tok-1");
  EXPECT_EQ(seen[0].headers.at("user-agent"), "KestrelWing-Windows/0.1.2");
  EXPECT_EQ(seen[0].headers.at("accept"), "*/*");
  EXPECT_EQ(server.connections(), 1);
}

// A row with an offset leaves outcome empty, and it is not compared. A row without one expects the
// exchange to end in that outcome instead of an offset to go on from.
struct QueryCase {
  const char* what;
  ScriptedReply reply;
  std::optional<std::uint64_t> offset;  // none: the outcome below
  UploadOutcome outcome;
};

// For the statuses uploading and local, received counts only as a whole number that fits 64 bits
// without a sign; anything else gives offset 0. So 18446744073709551615 comes back as it is, and
// one more gives 0 instead of wrapping or being capped. A complete success reply with any other
// status, or with no readable document, means the upload is done.
TEST(UploadQuery, EachReplyMeansWhatItsRowSays) {
  // The second argument of retry is the delay in seconds and has to agree with the note: 120 for 2
  // min, 600 for 10 min.
  const UploadOutcome done = UploadOutcome::done();
  const UploadOutcome none =
      UploadOutcome::retry("No connection to KestrelWing. Trying again in 2 min.", 120);
  const QueryCase cases[] = {
      {"uploading", ScriptedReply::json(R"({"status":"uploading","received":5000})"), 5000, {}},
      {"local", ScriptedReply::json(R"({"status":"local","received":5000})"), 5000, {}},
      {"no received", ScriptedReply::json(R"({"status":"uploading"})"), 0, {}},
      {"fraction", ScriptedReply::json(R"({"status":"uploading","received":1024.0})"), 0, {}},
      {"exponent", ScriptedReply::json(R"({"status":"uploading","received":1e3})"), 0, {}},
      {"negative", ScriptedReply::json(R"({"status":"uploading","received":-1})"), 0, {}},
      {"string", ScriptedReply::json(R"({"status":"uploading","received":"1024"})"), 0, {}},
      {"u64 max",
       ScriptedReply::json(R"({"status":"uploading","received":18446744073709551615})"),
       18446744073709551615u,
       {}},
      {"past u64",
       ScriptedReply::json(R"({"status":"uploading","received":18446744073709551616})"),
       0,
       {}},
      {"other status", ScriptedReply::json(R"({"status":"done","received":5})"), {}, done},
      {"status not a string", ScriptedReply::json(R"({"status":1})"), {}, done},
      {"no status", ScriptedReply::json(R"({"received":5})"), {}, done},
      {"empty body", ScriptedReply::json(""), {}, done},
      {"array", ScriptedReply::json(R"(["uploading"])"), {}, done},
      {"not JSON", ScriptedReply::json("uploading"), {}, done},
      {"204", ScriptedReply::status(204), {}, done},
      {"404", ScriptedReply::status(404, "gone"), {}, UploadOutcome::gone()},
      {"503",
       ScriptedReply::status(503),
       {},
       UploadOutcome::retry("The server said 503 Service Unavailable. Trying again in 10 min.",
                            600)},
      {"599",
       ScriptedReply::status(599),
       {},
       UploadOutcome::retry("The server said 599 <unknown status code>. Trying again in 10 min.",
                            600)},
      {"304",
       ScriptedReply::status(304),
       {},
       UploadOutcome::retry("The server said 304 Not Modified. Trying again in 10 min.", 600)},
      {"no reply", ScriptedReply::no_reply(), {}, none},
      // A success whose body broke off is no word on what the service holds.
      {"body cut off",
       ScriptedReply::cut_body(200, R"({"status":"done","received":100})"),
       {},
       none},
  };
  for (const QueryCase& c : cases) {
    // Each row gets its own server and client, so no connection or request count carries over from
    // the row before.
    ScriptedServer server([&](const HttpRequestSeen&) { return c.reply; });
    Client client;
    auto r = query_upload_state(*client.http, server.origin(), record());
    if (c.offset) {
      ASSERT_TRUE(std::holds_alternative<std::uint64_t>(r)) << c.what;
      EXPECT_EQ(std::get<std::uint64_t>(r), *c.offset) << c.what;
    } else {
      ASSERT_TRUE(std::holds_alternative<UploadOutcome>(r)) << c.what;
      EXPECT_EQ(std::get<UploadOutcome>(r), c.outcome)
          << c.what << ": " << note_of(std::get<UploadOutcome>(r));
    }
  }
}

// A line feed, a carriage return, a DEL and a byte outside ASCII each make the token unusable as a
// header value. Each exchange then reports its usual note for a lost connection, and the count of
// 0 shows that nothing reached the server.
TEST(UploadToken, ATokenThatIsNoHeaderValueSendsNothing) {
  ScriptedServer server([](const HttpRequestSeen&) { return ScriptedReply::json("{}"); });
  Client c;
  for (const std::string& token :
       {std::string("a\nb"), std::string("l\xC3\xA9"), std::string("a\x7F"), std::string("a\rb")}) {
    auto q = query_upload_state(*c.http, server.origin(), record(token));
    EXPECT_EQ(std::get<UploadOutcome>(q).note,
              "No connection to KestrelWing. Trying again in 2 min.");
    auto s = send_upload_chunk(*c.http, server.origin(), record(token), 0, "abc", 3);
    EXPECT_EQ(std::get<UploadOutcome>(s).note, "Connection lost. Trying again in 2 min.");
    EXPECT_EQ(finish_upload(*c.http, server.origin(), record(token)).note,
              "Couldn't finish the upload. Trying again in 2 min.");
  }
  EXPECT_EQ(server.request_count(), 0u);
  // A tab and the visible range are fine.
  auto ok = query_upload_state(*c.http, server.origin(), record("a\tb ~!"));
  // The reply {} has no status, so even this successful query gives an outcome and no offset. It
  // is the request count that shows the token was sent.
  EXPECT_TRUE(std::holds_alternative<UploadOutcome>(ok));
  EXPECT_EQ(server.request_count(), 1u);
}

// The offset travels in the query string and the body holds just the chunk: 3 bytes at 2097152 end
// at 2097155, the total that the server reports.
TEST(UploadChunk, SendsTheBytesAtTheOffset) {
  ScriptedServer server(
      [](const HttpRequestSeen&) { return ScriptedReply::json(R"({"received":2097155})"); });
  Client c;
  auto r = send_upload_chunk(*c.http, server.origin(), record(), 2097152, "abc", 3);
  ASSERT_TRUE(std::holds_alternative<ChunkAccepted>(r));
  EXPECT_EQ(std::get<ChunkAccepted>(r).received, 2097155u);
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].target, "/api/video-upload/vid-1/chunk?offset=2097152");
  EXPECT_EQ(seen[0].headers.at("content-type"), "application/octet-stream");
  EXPECT_EQ(seen[0].headers.at("content-length"), "3");
  // libcurl can announce a body with Expect: 100-continue and hold it back until the server
  // agrees, which would delay a chunk. No such header may go out.
  EXPECT_EQ(seen[0].headers.count("expect"), 0u);
  EXPECT_EQ(seen[0].body, "abc");

  // Offset 0 is written out in the address, not left off. The server still answers 2097155, far
  // past the 3 bytes sent, and the chunk counts as accepted: the figure is not held against offset
  // plus length.
  auto zero = send_upload_chunk(*c.http, server.origin(), record(), 0, "abc", 3);
  EXPECT_EQ(server.requests()[1].target, "/api/video-upload/vid-1/chunk?offset=0");
  EXPECT_TRUE(std::holds_alternative<ChunkAccepted>(zero));
}

struct ChunkCase {
  const char* what;
  ScriptedReply reply;
  std::optional<std::uint64_t> received;  // none: the outcome below
  UploadOutcome outcome;
};

// A success without a usable received falls back to 1000 + 600 = 1600, even when its body breaks
// off; a query treats such a broken body as no reply. A 409 is retried after 5 seconds with the
// start of its text in the note, or with empty parentheses if the text did not arrive whole. Each
// invalid byte becomes one U+FFFD, so FF FE gives two.
TEST(UploadChunk, EachReplyMeansWhatItsRowSays) {
  const std::string hundred(100, 'x');
  std::string euros;
  for (int i = 0; i < 90; ++i) euros += "\xE2\x82\xAC";  // 90 x U+20AC, 3 bytes each
  // The limit counts characters: 80 of these signs are 240 bytes. A cut at 80 bytes would leave 26
  // signs and two bytes of the 27th, which is not valid UTF-8.
  std::string expected_euros;
  for (int i = 0; i < 80; ++i) expected_euros += "\xE2\x82\xAC";
  const ChunkCase cases[] = {
      {"received", ScriptedReply::json(R"({"received":1500})"), 1500, {}},
      // Believed even when it goes back.
      {"smaller", ScriptedReply::json(R"({"received":10})"), 10, {}},
      // Absent: the offset plus the length asked for, not the bytes sent.
      {"absent", ScriptedReply::json("{}"), 1000 + 600, {}},
      {"fraction", ScriptedReply::json(R"({"received":1024.0})"), 1600, {}},
      {"string", ScriptedReply::json(R"({"received":"1024"})"), 1600, {}},
      {"not JSON", ScriptedReply::json("ok"), 1600, {}},
      {"204", ScriptedReply::status(204), 1600, {}},
      {"body cut off", ScriptedReply::cut_body(200, R"({"received":1500})"), 1600, {}},
      {"409",
       ScriptedReply::status(409, hundred, "text/plain"),
       {},
       UploadOutcome::retry("Resuming (" + std::string(80, 'x') + ")", 5)},
      {"409 multi-byte",
       ScriptedReply::status(409, euros, "text/plain"),
       {},
       UploadOutcome::retry("Resuming (" + expected_euros + ")", 5)},
      {"409 invalid UTF-8",
       ScriptedReply::status(409, "at \xFF\xFE byte", "text/plain"),
       {},
       UploadOutcome::retry("Resuming (at \xEF\xBF\xBD\xEF\xBF\xBD byte)", 5)},
      {"409 cut off",
       ScriptedReply::cut_body(409, "expected 5"),
       {},
       UploadOutcome::retry("Resuming ()", 5)},
      {"404", ScriptedReply::status(404), {}, UploadOutcome::gone()},
      {"500",
       ScriptedReply::status(500),
       {},
       UploadOutcome::retry(
           "Upload stopped: the server said 500 Internal Server Error. Trying again in 5 min.",
           300)},
      {"413",
       ScriptedReply::status(413),
       {},
       UploadOutcome::retry(
           "Upload stopped: the server said 413 Content Too Large. Trying again in 5 min.", 300)},
      {"no reply",
       ScriptedReply::no_reply(),
       {},
       UploadOutcome::retry("Connection lost. Trying again in 2 min.", 120)},
  };
  for (const ChunkCase& c : cases) {
    ScriptedServer server([&](const HttpRequestSeen&) { return c.reply; });
    Client client;
    // The data is 5 bytes but the length argument is 600, so a fallback taken from the bytes sent
    // would give 1005 and fail the rows that expect 1600.
    auto r = send_upload_chunk(*client.http, server.origin(), record(), 1000, "short", 600);
    if (c.received) {
      ASSERT_TRUE(std::holds_alternative<ChunkAccepted>(r)) << c.what;
      EXPECT_EQ(std::get<ChunkAccepted>(r).received, *c.received) << c.what;
    } else {
      ASSERT_TRUE(std::holds_alternative<UploadOutcome>(r)) << c.what;
      EXPECT_EQ(std::get<UploadOutcome>(r), c.outcome)
          << c.what << ": " << note_of(std::get<UploadOutcome>(r));
    }
  }
}

// The handler moves the client's own clock before it replies, so the measured time is exact and
// the test does not sleep. The pointer is null until the client exists, which is early enough
// because the handler runs only once a request arrives.
TEST(UploadChunk, ElapsedTimeRunsToTheHeadersOnTheClientsClock) {
  FakeClock* clock = nullptr;
  double advance = 0;
  ScriptedServer server([&](const HttpRequestSeen&) {
    clock->advance(seconds(advance));
    return ScriptedReply::json(R"({"received":3})");
  });
  Client c;
  clock = &c.clock;
  advance = 2.5;
  auto slow = send_upload_chunk(*c.http, server.origin(), record(), 0, "abc", 3);
  EXPECT_DOUBLE_EQ(std::get<ChunkAccepted>(slow).elapsed_secs, 2.5);
  advance = 0;
  auto instant = send_upload_chunk(*c.http, server.origin(), record(), 0, "abc", 3);
  // No time has passed on the clock, yet the result is 0.001: the floor keeps a speed worked out
  // from it from dividing by zero.
  EXPECT_DOUBLE_EQ(std::get<ChunkAccepted>(instant).elapsed_secs, 0.001);
}

TEST(UploadChunk, AReplyThatNeverComesIsNoReply) {
  // The service holds the exchange until the client has given up on it.
  std::atomic<bool> given_up{false};
  // The flag is atomic because the handler reads it on another thread, and it is declared before
  // the server so that it outlives the handler. The 30 seconds bound the loop in case the flag is
  // never set.
  ScriptedServer server([&](const HttpRequestSeen&) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!given_up && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return ScriptedReply::no_reply();
  });
  Client c(std::chrono::milliseconds(300));
  auto r = send_upload_chunk(*c.http, server.origin(), record(), 0, "abc", 3);
  // Releases the handler, which would otherwise keep looping until its 30 seconds are over.
  given_up = true;
  EXPECT_EQ(std::get<UploadOutcome>(r),
            UploadOutcome::retry("Connection lost. Trying again in 2 min.", 120));
}

// Any success finishes the upload, with or without a body. A 409 has no special meaning here,
// unlike for a chunk: it gets the same 120 second retry as a 503 or a lost connection, and its
// text is not shown.
TEST(UploadFinish, EachReplyMeansWhatItsRowSays) {
  const UploadOutcome retry =
      UploadOutcome::retry("Couldn't finish the upload. Trying again in 2 min.", 120);
  const std::pair<ScriptedReply, UploadOutcome> cases[] = {
      {ScriptedReply::status(200, "{}"), UploadOutcome::done()},
      {ScriptedReply::status(204), UploadOutcome::done()},
      {ScriptedReply::status(404), UploadOutcome::gone()},
      {ScriptedReply::status(409, "not complete"), retry},
      {ScriptedReply::status(503), retry},
      {ScriptedReply::no_reply(), retry},
  };
  for (const auto& [reply, outcome] : cases) {
    ScriptedServer server([&](const HttpRequestSeen&) { return reply; });
    Client c;
    EXPECT_EQ(finish_upload(*c.http, server.origin(), record()), outcome) << reply.raw;
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/api/video-upload/vid-1/complete");
    // The POST has no body but still states a length of 0, so the server need not guess whether
    // one follows.
    EXPECT_EQ(seen[0].headers.at("content-length"), "0");
    EXPECT_EQ(seen[0].headers.at("x-upload-token"), "tok-1");
  }
}

}  // namespace
}  // namespace kw::kept

namespace kw::kept {
namespace {

// Headers that promise a long body, then a few bytes of it, then nothing: the connection stays
// open, as a stalled server leaves it.
ScriptedReply stalled(int code) {
  ScriptedReply r;
  // Only 9 of the promised 1,000,000 bytes are sent, so a client that reads to the end of the body
  // waits until its time limit.
  r.raw = "HTTP/1.1 " + std::to_string(code) +
          " X\r\nContent-Type: text/plain\r\nContent-Length: 1000000\r\n\r\nthe start";
  return r;
}

// These outcomes depend on the status code alone, so each exchange has to end once the headers are
// in. The three lambdas give the exchanges one signature, so that a single loop can run them.
TEST(UploadBodies, AnUnusedBodyThatStallsDelaysNoOutcome) {
  struct Case {
    const char* what;
    int code;
    std::function<UploadOutcome(HttpClient&, const std::string&)> run;
    UploadOutcome outcome;
  };
  // std::get throws if the exchange gave an offset instead of an outcome, which fails the test.
  const auto query = [](HttpClient& h, const std::string& origin) {
    return std::get<UploadOutcome>(query_upload_state(h, origin, record()));
  };
  const auto chunk = [](HttpClient& h, const std::string& origin) {
    return std::get<UploadOutcome>(send_upload_chunk(h, origin, record(), 0, "abc", 3));
  };
  const auto finish = [](HttpClient& h, const std::string& origin) {
    return finish_upload(h, origin, record());
  };
  // The server's reason phrase is just X, so the names in these notes, such as Internal Server
  // Error, come from the code and not from the reply.
  const Case cases[] = {
      {"status 503", 503, query,
       UploadOutcome::retry("The server said 503 Service Unavailable. Trying again in 10 min.",
                            600)},
      {"status 404", 404, query, UploadOutcome::gone()},
      {"chunk 500", 500, chunk,
       UploadOutcome::retry(
           "Upload stopped: the server said 500 Internal Server Error. Trying again in 5 min.",
           300)},
      {"complete 200", 200, finish, UploadOutcome::done()},
      {"complete 503", 503, finish,
       UploadOutcome::retry("Couldn't finish the upload. Trying again in 2 min.", 120)},
  };
  for (const Case& c : cases) {
    ScriptedServer server([&](const HttpRequestSeen&) { return stalled(c.code); });
    // Were the body waited for, the outcome would be the time limit's "no reply" instead.
    Client client(std::chrono::seconds(30));
    EXPECT_EQ(c.run(*client.http, server.origin()), c.outcome) << c.what;
  }
}

// The note needs only 160 of the 400,000 bytes. The length of the text must neither turn the 409
// into a lost connection nor change where the note is cut.
TEST(UploadBodies, A409OfAnyLengthGivesItsFirst80Characters) {
  std::string text;
  for (int i = 0; i < 200'000; ++i) text += "\xC3\xA9";  // 400,000 bytes of "é"
  ScriptedServer server([&](const HttpRequestSeen&) { return ScriptedReply::status(409, text); });
  Client c;
  std::string first80;
  for (int i = 0; i < 80; ++i) first80 += "\xC3\xA9";
  EXPECT_EQ(
      std::get<UploadOutcome>(send_upload_chunk(*c.http, server.origin(), record(), 0, "x", 1)),
      UploadOutcome::retry("Resuming (" + first80 + ")", 5));
}

// The padding alone fills the limit, so the JSON around it takes the document past it. The
// document is otherwise valid and would give offset 7. Its length makes it a retry and not an
// unreadable reply, because an unreadable success counts as done and would end the upload early.
TEST(UploadBodies, ASuccessDocumentPastTheLimitIsNoReply) {
  const std::string huge =
      R"({"status":"uploading","received":7,"pad":")" + std::string(kMaxDocumentBytes, 'p') + "\"}";
  ScriptedServer server([&](const HttpRequestSeen&) { return ScriptedReply::json(huge); });
  Client c;
  EXPECT_EQ(std::get<UploadOutcome>(query_upload_state(*c.http, server.origin(), record())),
            UploadOutcome::retry("No connection to KestrelWing. Trying again in 2 min.", 120));
}

TEST(UploadBodies, AReplyThatIsNotOneWholeDocumentCountsAsNull) {
  using namespace std::string_literals;
  const std::string valid = R"({"status":"uploading","received":7})";
  // The valid text reads by itself, so in the cases below it is the addition that spoils the
  // document.
  EXPECT_EQ(read_reply_document(valid).received, 7u);
  // The s suffix keeps the NUL and the text after it. In the last row 128 arrays inside the outer
  // object make 129 levels, so a modest excess is refused just like the 150,000 arrays before it.
  const std::string cases[] = {
      valid + "\0junk"s,
      valid + " junk",
      R"({"status":"uploading","received":7,"x":)" + std::string(150000, '[') +
          std::string(150000, ']') + "}",
      R"({"status":"uploading","received":7,"x":)" + std::string(128, '[') + std::string(128, ']') +
          "}",
  };
  for (const std::string& body : cases) {
    // Only the first 60 characters label a failure, since one body is over 300,000 bytes long.
    SCOPED_TRACE(body.substr(0, 60));
    const ReplyDocument doc = read_reply_document(body);
    // The valid fields at the front must not survive either: a document is taken whole or not at
    // all.
    EXPECT_FALSE(doc.status.has_value());
    EXPECT_FALSE(doc.received.has_value());
  }
}

}  // namespace
}  // namespace kw::kept
