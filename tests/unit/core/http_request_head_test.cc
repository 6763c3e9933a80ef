/*
 * Tests the parser of an HTTP request head and the framing decision made from its result, both by
 * tables of literal heads. The first test compares every parsed part of one good head, then runs a
 * list of heads that must give no result. The second feeds each row's parsed head to
 * frame_http_request, so a row there has to be a head that parses, even when the framing then
 * refuses it.
 */
#include "core/http_request_head.h"

#include <gtest/gtest.h>

namespace kw {
namespace {

// The Host value that framing accepts, port included: the rows with port 4322 or with no port
// expect 421.
constexpr const char* kHost = "127.0.0.1:4321";

TEST(HttpRequestHead, ReadsTheRequestLineAndFields) {
  // Blanks around a value are dropped and none is needed after the colon, so both fields below
  // come out bare. The head is passed without its closing empty line.
  const auto head = parse_http_request_head(
      "GET /t/clip?x=1 HTTP/1.1\r\nHost:  127.0.0.1:4321 \r\nRange:bytes=0-");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->method, "GET");
  EXPECT_EQ(head->target, "/t/clip?x=1");
  EXPECT_EQ(head->version, "HTTP/1.1");
  const HttpHeaders expected = {{"Host", "127.0.0.1:4321"}, {"Range", "bytes=0-"}};
  EXPECT_EQ(head->headers, expected);

  // "GET  HTTP/1.1" has two spaces and so an empty target; a blank before a field's name or its
  // colon also fails the whole head.
  for (const char* bad :
       {"", "GET", "GET /", "GET / HTTP/2", "GET / http/1.1", "G(T / HTTP/1.1", "GET  HTTP/1.1",
        "GET / HTTP/1.1\r\nNo colon", "GET / HTTP/1.1\r\nName : v", "GET / HTTP/1.1\r\n folded: v",
        "GET / HTTP/1.1\r\n: empty name"})
    EXPECT_FALSE(parse_http_request_head(bad)) << bad;
}

TEST(HttpRequestHead, FramingFollowsTheFields) {
  struct Case {
    const char* name;
    const char* head;
    // 0 when the request is taken, else the HTTP status to answer with; the refused rows all
    // expect no body and no keep-alive.
    int refuse;
    std::size_t body;
    bool keep_alive;
  };
  // 18446744073709551617 is 2^64 + 1 and would wrap to 1 in 64 bits, so its 400 shows that
  // overflow is noticed. A length of 1001 is one past the bound of 1000 given below and gets 413
  // instead.
  const Case cases[] = {
      {"plain 1.1", "GET / HTTP/1.1\r\nHost: 127.0.0.1:4321", 0, 0, true},
      {"host in capitals", "GET / HTTP/1.1\r\nHOST: 127.0.0.1:4321", 0, 0, true},
      {"a body", "POST / HTTP/1.1\r\nHost: 127.0.0.1:4321\r\nContent-Length: 12", 0, 12, true},
      {"the same length twice",
       "POST / HTTP/1.1\r\nHost: 127.0.0.1:4321\r\nContent-Length: 2\r\ncontent-length: 2", 0, 2,
       true},
      {"close", "GET / HTTP/1.1\r\nHost: 127.0.0.1:4321\r\nConnection: close", 0, 0, false},
      {"close among options", "GET / HTTP/1.1\r\nHost: 127.0.0.1:4321\r\nConnection: x, CLOSE", 0,
       0, false},
      {"keep-alive only", "GET / HTTP/1.1\r\nHost: 127.0.0.1:4321\r\nConnection: keep-alive", 0, 0,
       true},
      {"1.0 without a host", "GET / HTTP/1.0", 0, 0, false},
      {"negative length", "GET / HTTP/1.1\r\nHost: 127.0.0.1:4321\r\nContent-Length: -1", 400, 0,
       false},
      {"signed length", "GET / HTTP/1.1\r\nHost: 127.0.0.1:4321\r\nContent-Length: +1", 400, 0,
       false},
      {"empty length", "GET / HTTP/1.1\r\nHost: 127.0.0.1:4321\r\nContent-Length:", 400, 0, false},
      {"length past 64 bits",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1:4321\r\nContent-Length: 18446744073709551617", 400, 0,
       false},
      {"two lengths",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1:4321\r\nContent-Length: 1\r\nContent-Length: 2", 400, 0,
       false},
      {"a coded body", "GET / HTTP/1.1\r\nHost: 127.0.0.1:4321\r\nTransfer-Encoding: chunked", 400,
       0, false},
      {"a body past the bound", "GET / HTTP/1.1\r\nHost: 127.0.0.1:4321\r\nContent-Length: 1001",
       413, 0, false},
      {"no host", "GET / HTTP/1.1", 400, 0, false},
      {"two hosts", "GET / HTTP/1.1\r\nHost: 127.0.0.1:4321\r\nHost: 127.0.0.1:4321", 400, 0,
       false},
      {"another port", "GET / HTTP/1.1\r\nHost: 127.0.0.1:4322", 421, 0, false},
      {"a rebound name", "GET / HTTP/1.1\r\nHost: attacker.example:4321", 421, 0, false},
      {"no port", "GET / HTTP/1.1\r\nHost: 127.0.0.1", 421, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto head = parse_http_request_head(c.head);
    // The head is dereferenced next, so a row that fails to parse ends the test here and later
    // rows do not run.
    ASSERT_TRUE(head);
    const HttpRequestFraming f = frame_http_request(*head, kHost, 1000);
    EXPECT_EQ(f.refuse, c.refuse);
    EXPECT_EQ(f.body_length, c.body);
    EXPECT_EQ(f.keep_alive, c.keep_alive);
  }
}

}  // namespace
}  // namespace kw
