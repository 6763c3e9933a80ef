#include "kept/upload_protocol.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/http_status.h"
#include "core/json_document.h"
#include "core/text.h"

namespace kw::kept {

namespace {

constexpr std::size_t kConflictTextChars = 80;

bool is_success(int status) {
  return status >= 200 && status <= 299;
}

// The 409 note shows at most kConflictTextChars scalar values, each at most 4 bytes of UTF-8
// (an invalid byte stands for one of its own).
constexpr std::size_t kConflictTextBytes = 4 * kConflictTextChars;

// Only the bodies that are used are read: a success's JSON document, and the text of a 409 of a
// chunk. Any other reply's note is shown without waiting for its body.
BodyLimit document_of_success(int status) {
  // The status query decides by the members of this document, so a success needs its body.
  if (is_success(status)) return {kMaxDocumentBytes, true};
  return {0, false};
}

// Only a 409 differs from the status query: its text goes into the "Resuming" note, up to 4 * 80 =
// 320 bytes.
BodyLimit chunk_reply_body(int status) {
  if (status == 409) return {kConflictTextBytes, false};
  return document_of_success(status);
}

BodyLimit no_body(int) {
  return {0, false};
}

HttpExchange send(HttpClient& client, const UploadRequest& request, std::string_view body,
                  const BodyRule& rule) {
  // A failed request takes the shape of an exchange without a response, so callers handle it on
  // the same path as a lost connection.
  if (request.failure) return HttpExchange{std::nullopt, request.failure};
  return client.exchange(request.method, request.url, request.headers, body, {}, rule);
}

UploadRequest new_request(std::string method, std::string url) {
  UploadRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

}  // namespace

// The overall limit covers a whole chunk: 8 MiB, the largest the worker sends, must average about
// 75 kbit/s to arrive within 900 s.
HttpClientOptions upload_client_options(const AppContext& context) {
  HttpClientOptions o;
  o.user_agent = "KestrelWing-Windows/" + context.identity.version_text;
  o.connect_timeout = std::chrono::seconds(20);
  o.overall_timeout = std::chrono::seconds(900);
  return o;
}

std::string upload_address(std::string_view origin, std::string_view vid) {
  std::string url(origin);
  url += "/api/video-upload/";
  url += vid;
  return url;
}

// Takes the request by value and hands it back, so that calls can be nested. With a failure set,
// all three exchanges end in a retry and the record is kept.
UploadRequest add_upload_token(UploadRequest request, const std::string& token) {
  if (!is_http_header_value(token)) {
    request.failure = "The upload token is no valid header value";
    return request;
  }
  request.headers.emplace_back("X-Upload-Token", token);
  return request;
}

ReplyDocument read_reply_document(std::string_view body) {
  ReplyDocument doc;
  // A body that is not one whole JSON document counts as null.
  const auto read = read_json_document(body);
  if (!read || !read->is_object()) return doc;
  const nlohmann::json& json = *read;
  if (auto it = json.find("status"); it != json.end() && it->is_string())
    doc.status = it->get<std::string>();
  // Positive integers parse as unsigned; negative ones, fractions, exponents and integers past
  // 64 bits do not.
  if (auto it = json.find("received"); it != json.end() && it->is_number_unsigned())
    doc.received = it->get<std::uint64_t>();
  return doc;
}

// Invalid bytes are replaced before the cut, so the 80 characters are counted on valid text.
std::string conflict_text(std::string_view body) {
  return take_chars(lossy_utf8(body), kConflictTextChars);
}

// The number is how many bytes the service already holds, and the caller sends from there. An
// outcome ends the attempt before any chunk is sent.
std::variant<std::uint64_t, UploadOutcome> query_upload_state(HttpClient& client,
                                                              std::string_view origin,
                                                              const Kept& record) {
  auto request =
      add_upload_token(new_request("GET", upload_address(origin, record.vid)), record.token);
  HttpExchange x = send(client, request, {}, document_of_success);
  // A success whose body broke off says nothing about what the service holds; taking it for
  // "done" would mark a video uploaded that the service never completed.
  const bool no_reply = !x.response || (is_success(x.response->status) && x.failure);
  if (no_reply)
    return UploadOutcome::retry("No connection to KestrelWing. Trying again in 2 min.", 120);
  const int status = x.response->status;
  if (status == 404) return UploadOutcome::gone();
  if (is_success(status)) {
    const ReplyDocument doc = read_reply_document(x.response->body);
    // These two states mean the upload is still open; without a "received" number it starts again
    // from 0. Any other status, or none, counts as done.
    if (doc.status == "uploading" || doc.status == "local") return doc.received.value_or(0);
    return UploadOutcome::done();
  }
  return UploadOutcome::retry(
      "The server said " + http_status_text(status) + ". Trying again in 10 min.", 600);
}

// On success the caller must go on from the returned offset, which the service may set to
// something other than the end of this chunk.
std::variant<ChunkAccepted, UploadOutcome> send_upload_chunk(
    HttpClient& client, std::string_view origin, const Kept& record, std::uint64_t offset,
    std::string_view bytes, std::uint64_t planned_len) {
  // Taken before the request is built, so the elapsed time spans connecting, sending and waiting
  // for the reply's headers.
  const MonoTime start = client.clock().mono_now();
  auto request = add_upload_token(new_request("PUT", upload_address(origin, record.vid) +
                                                         "/chunk?offset=" + std::to_string(offset)),
                                  record.token);
  request.headers.emplace_back("Content-Type", "application/octet-stream");
  HttpExchange x = send(client, request, bytes, chunk_reply_body);
  if (!x.response) return UploadOutcome::retry("Connection lost. Trying again in 2 min.", 120);
  const int status = x.response->status;
  if (is_success(status)) {
    // The success status alone accepts the chunk; the body only refines the offset, so a broken
    // body is no reason to send the chunk again.
    ChunkAccepted accepted;
    // A body that broke off has no members.
    const ReplyDocument doc = x.failure ? ReplyDocument{} : read_reply_document(x.response->body);
    // With offset 2,097,152, a planned length of 2,097,152 and no number in the reply, the new
    // offset is 4,194,304.
    accepted.received = doc.received ? *doc.received : offset + planned_len;
    const double elapsed = std::chrono::duration<double>(x.response->headers_at - start).count();
    // The worker divides by this time, so it must not be zero.
    accepted.elapsed_secs = std::max(elapsed, 0.001);
    return accepted;
  }
  if (status == 409) {
    // A broken body leaves the quote empty, giving "Resuming ()". The short delay leads to a new
    // status query, which fetches the offset the service expects.
    const std::string text = x.failure ? std::string() : conflict_text(x.response->body);
    return UploadOutcome::retry("Resuming (" + text + ")", 5);
  }
  if (status == 404) return UploadOutcome::gone();
  return UploadOutcome::retry(
      "Upload stopped: the server said " + http_status_text(status) + ". Trying again in 5 min.",
      300);
}

// Only the status counts, as the body is not read. A retry here loses no data: the next attempt
// queries the state first and sends only what is still lacking.
UploadOutcome finish_upload(HttpClient& client, std::string_view origin, const Kept& record) {
  auto request = add_upload_token(
      new_request("POST", upload_address(origin, record.vid) + "/complete"), record.token);
  HttpExchange x = send(client, request, {}, no_body);
  if (x.response && is_success(x.response->status)) return UploadOutcome::done();
  if (x.response && x.response->status == 404) return UploadOutcome::gone();
  return UploadOutcome::retry("Couldn't finish the upload. Trying again in 2 min.", 120);
}

}  // namespace kw::kept
