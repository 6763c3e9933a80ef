// Faults the tests ask the stand-in to show, one exchange at a time, and its request log.
//
// A fault is a JSON object: "on" names the exchange ("status", "chunk", "complete" or "any"),
// "vid" (optional) the video, "times" how many matching exchanges it serves (default 1), and
// "action" what happens:
//   "status"        reply "code" with "body" (text) or "body_hex", doing nothing else
//   "drop_request"  cut the connection after "after_bytes" bytes of the request body (default
//                   half of it); with "keep": true the bytes that arrived are taken
//   "close_after"   do the work, then cut the connection without a reply
//   "drop_reply"    do the work, send the reply's headers and half its body, then cut
//   "received"      do the work, but name "delta" bytes more (or fewer) in the reply
//   "rewind"        do the work, then forget the last "bytes" bytes, and say so in the reply
//   "raw"           do the work, but reply with "body" as it is (status 200)
//   "hang"          wait "secs" seconds (default 3600) without replying, then cut
//   "delay"         wait "secs" seconds, then behave normally
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kw::service {

class FaultPlan {
 public:
  void add(const nlohmann::json& fault);
  void clear();
  // The first fault matching this exchange, used up once.
  std::optional<nlohmann::json> take(const std::string& exchange, const std::string& vid);
  std::size_t pending();

  void set_throttle(std::uint64_t bytes_per_sec);
  std::uint64_t throttle();

  // Exchanges under way now, by name.
  void begin_exchange(const std::string& name);
  void end_exchange(const std::string& name);
  nlohmann::json inflight();

  void log(nlohmann::json entry);
  nlohmann::json log_entries();
  void clear_log();

 private:
  std::mutex m_;
  std::deque<nlohmann::json> faults_;
  std::uint64_t throttle_ = 0;
  std::map<std::string, int> inflight_;
  nlohmann::json log_ = nlohmann::json::array();
};

}  // namespace kw::service
