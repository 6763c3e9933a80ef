// The three exchanges of a resumable upload with the service: the status query, the chunk upload
// and the completion, each read into what it means for the upload.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/http_client.h"
#include "kept/library.h"
#include "lib/app.h"

namespace kw::kept {

// How one upload attempt ends.
struct UploadOutcome {
  enum class Kind { kDone, kGone, kRetry, kStopped };
  Kind kind = Kind::kDone;
  std::string note;              // kRetry only
  std::uint64_t delay_secs = 0;  // kRetry only

  static UploadOutcome done() { return {Kind::kDone, {}, 0}; }
  static UploadOutcome gone() { return {Kind::kGone, {}, 0}; }
  static UploadOutcome retry(std::string note, std::uint64_t delay_secs) {
    return {Kind::kRetry, std::move(note), delay_secs};
  }
  static UploadOutcome stopped() { return {Kind::kStopped, {}, 0}; }
  bool operator==(const UploadOutcome&) const = default;
};

// The client every exchange of the worker goes through: user agent "KestrelWing-Windows/" and
// the version, 20 s to connect, 900 s for a whole request; the rest is libcurl's default.
HttpClientOptions upload_client_options(const AppContext& context);

// The service origin, "/api/video-upload/" and the vid, unescaped.
std::string upload_address(std::string_view origin, std::string_view vid);

// A request being put together; one that has failed already is never sent.
struct UploadRequest {
  std::string method;
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> failure;
};

// Adds "X-Upload-Token". A token that is no header value fails the request before anything is
// sent, so the exchange sees no reply.
UploadRequest add_upload_token(UploadRequest request, const std::string& token);

// The two members of a reply document that the exchanges read.
struct ReplyDocument {
  std::optional<std::string> status;  // only a JSON string
  std::optional<std::uint64_t>
      received;  // only a non-negative integer without fraction or exponent
};
// A body that is no JSON object has neither member.
ReplyDocument read_reply_document(std::string_view body);

// The text quoted by "Resuming (…)": the first 80 characters of the body read as UTF-8, each
// invalid sequence as U+FFFD.
std::string conflict_text(std::string_view body);

// The status query: the offset to go on from, or how the attempt ends.
std::variant<std::uint64_t, UploadOutcome> query_upload_state(HttpClient& client,
                                                              std::string_view origin,
                                                              const Kept& record);

struct ChunkAccepted {
  std::uint64_t received = 0;  // the service's new offset
  double elapsed_secs = 0;     // to the arrival of the reply's headers, at least 0.001
};

// The chunk upload of `bytes` at `offset`; `planned_len` is the length the worker asked the
// read for, which advances the offset when the reply names none.
std::variant<ChunkAccepted, UploadOutcome> send_upload_chunk(
    HttpClient& client, std::string_view origin, const Kept& record, std::uint64_t offset,
    std::string_view bytes, std::uint64_t planned_len);

// The completion.
UploadOutcome finish_upload(HttpClient& client, std::string_view origin, const Kept& record);

}  // namespace kw::kept
