/*
 * Answers the upload protocol over HTTP and lets control requests set up videos, faults and
 * throttling. Each upload handler builds an Exchange, which takes its fault, then lets that fault
 * answer before any work, checks the video and token, does the work in the store, and replies
 * through the fault once more. The Exchange's destructor logs the outcome on each way out.
 * Handlers that stream a body must read it to the end before refusing, or cut the connection.
 */
#include "upload_routes.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "connection_cut.h"

namespace kw::service {

using nlohmann::json;

namespace {

constexpr const char* kJson = "application/json";

// Steady time, so log times are good for differences and order within one run, not as dates.
double now_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Two digits make one byte, so "4f4b" gives "OK"; an odd last digit is dropped.
std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::optional<std::uint64_t> parse_offset(const std::string& text);

// The faults that replace or bend one exchange, read once at its start.
struct Exchange {
  const httplib::Request& req;
  httplib::Response& res;
  FaultPlan& plan;
  std::string name;
  std::string vid;
  std::optional<json> fault;
  json entry;

  // The exchange is counted before its fault is taken, so one that hangs or is delayed shows as in
  // flight meanwhile. Taking the fault here uses it up even if the video later proves unknown.
  Exchange(const httplib::Request& r, httplib::Response& s, FaultPlan& p, std::string n)
      : req(r), res(s), plan(p), name(std::move(n)), vid(r.matches[1]) {
    plan.begin_exchange(name);
    fault = plan.take(name, vid);
    entry = {{"exchange", name}, {"vid", vid}, {"began_ms", now_ms()}};
    if (fault) entry["fault"] = (*fault)["action"];
  }
  // Runs on every return of a handler. The entry is logged before the count drops, so whoever sees
  // the count back at its old value finds the entry in the log.
  ~Exchange() {
    entry["ended_ms"] = now_ms();
    plan.log(entry);
    plan.end_exchange(name);
  }

  std::string action() const { return fault ? fault->value("action", "") : ""; }

  void cut() {
    cut_connection(req.local_port, req.remote_addr, req.remote_port);
    entry["answer"] = "cut";
  }

  void reply(int status, const std::string& body, const char* type = "text/plain") {
    entry["answer"] = status;
    res.status = status;
    res.set_content(body, type);
  }

  // What the fault sets in place of any work: true when the exchange is answered.
  bool before_work(const std::function<void()>& drain) {
    // These faults act before the video and token are checked, so they also answer for unknown
    // videos. A delay only sleeps and returns false, and the normal work follows.
    const std::string a = action();
    if (a == "delay") {
      std::this_thread::sleep_for(std::chrono::duration<double>(fault->value("secs", 1.0)));
      return false;
    }
    if (a == "hang") {
      drain();
      std::this_thread::sleep_for(std::chrono::duration<double>(fault->value("secs", 3600.0)));
      cut();
      return true;
    }
    if (a == "status") {
      // The body is read off first; left on a kept-alive connection, its bytes would be taken for
      // the next request.
      drain();
      std::string body = fault->value("body", "");
      if (fault->contains("body_hex")) body = from_hex(fault->value("body_hex", ""));
      reply(fault->value("code", 500), body);
      return true;
    }
    // A chunk is left to its own handler, which has to count body bytes to know where to cut.
    if (a == "drop_request" && name != "chunk") {
      drain();
      cut();
      return true;
    }
    return false;
  }

  // The reply of a done exchange, as the fault bends it.
  void answer(json doc) {
    const std::string a = action();
    if (a == "close_after") {
      cut();
      return;
    }
    // Bends only the number in the reply, not the stored count, and stops at zero: with 100 held,
    // a delta of -30 reports 70 and a delta of -150 reports 0. Replies without "received" go out
    // unchanged.
    if (a == "received" && doc.contains("received")) {
      const auto actual = doc["received"].get<std::uint64_t>();
      const auto delta = fault->value("delta", std::int64_t{0});
      doc["received"] = delta < 0 && static_cast<std::uint64_t>(-delta) > actual
                            ? std::uint64_t{0}
                            : static_cast<std::uint64_t>(static_cast<std::int64_t>(actual) + delta);
    }
    if (a == "raw") {
      reply(200, fault->value("body", ""), kJson);
      return;
    }
    const std::string body = doc.dump();
    if (a == "drop_reply") {
      entry["answer"] = "cut";
      res.status = 200;
      // The full size is announced but half is sent: for a 16-byte body the client gets 8 bytes,
      // then the end of the connection. The body is captured by value because the library calls
      // the provider after this handler and its Exchange are gone.
      res.set_content_provider(body.size(), kJson, [body](size_t, size_t, httplib::DataSink& sink) {
        sink.write(body.data(), body.size() / 2);
        return false;  // the connection ends here
      });
      return;
    }
    reply(200, body, kJson);
  }
};

// The video of the exchange when its token is right; otherwise the exchange is answered.
std::optional<Video> admit(Exchange& x, VideoStore& store) {
  // This is a copy taken at the start of the exchange; later changes in the store do not show in
  // it.
  auto v = store.get(x.vid);
  if (!v) {
    x.reply(404, "Unknown video");
    return std::nullopt;
  }
  // Presence is tested on its own, since a missing header reads as an empty string and would equal
  // an empty stored token.
  if (!x.req.has_header("X-Upload-Token") || x.req.get_header_value("X-Upload-Token") != v->token) {
    x.reply(403, "Wrong upload token");
    return std::nullopt;
  }
  return v;
}

// Takes decimal digits only: a sign, a space, an empty text or a value over 64 bits gives nullopt.
// The largest value has 20 digits, hence the length limit.
std::optional<std::uint64_t> parse_offset(const std::string& text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as unsigned overflow would wrap unnoticed. With n at
    // 1844674407370955161, a next digit of 5 just fits and 6 is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// Sleeps as long as a link of `rate` bytes/s would have taken for `total` bytes since `start`.
void throttle(std::uint64_t rate, std::uint64_t total,
              std::chrono::steady_clock::time_point start) {
  if (rate == 0) return;
  // The due time counts from the start of the body, not from the last piece, so time spent
  // receiving and writing is included. At 1000 bytes/s, 500 bytes are due 500 ms after the start;
  // a due time already past means no sleep.
  const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(double(total) / double(rate)));
  std::this_thread::sleep_until(due);
}

void handle_status(const httplib::Request& req, httplib::Response& res, VideoStore& store,
                   FaultPlan& plan) {
  Exchange x(req, res, plan, "status");
  if (x.before_work([] {})) return;
  auto v = admit(x, store);
  if (!v) return;
  x.entry["received"] = v->received;
  x.answer({{"status", v->complete ? "done" : "uploading"}, {"received", v->received}});
}

// Appends one body to the video's data file. The held count moves only after the bytes are
// written, so a failed chunk leaves it as it was and the client can send the same offset again.
void handle_chunk(const httplib::Request& req, httplib::Response& res,
                  const httplib::ContentReader& reader, VideoStore& store, FaultPlan& plan) {
  Exchange x(req, res, plan, "chunk");
  auto drain = [&] { reader([](const char*, size_t) { return true; }); };
  if (x.before_work(drain)) return;
  auto v = admit(x, store);
  if (!v) {
    drain();
    return;
  }
  const auto offset = parse_offset(req.get_param_value("offset"));
  // A missing or malformed length counts as 0, so a body that arrives anyway fails the whole-chunk
  // check below.
  const std::uint64_t length = parse_offset(req.get_header_value("Content-Length")).value_or(0);
  x.entry["offset"] = offset ? json(*offset) : json(nullptr);
  x.entry["len"] = length;
  if (!offset) {
    drain();
    x.reply(400, "The offset is no number");
    return;
  }
  // Chunks must join without gap or overlap. The reply names the byte held, from which a client
  // can resume.
  if (*offset != v->received) {
    drain();
    x.reply(409, "The upload is at byte " + std::to_string(v->received) + ", not " +
                     std::to_string(*offset) + ".");
    return;
  }
  if (*offset + length > v->size) {
    drain();
    x.reply(400, "The chunk goes past the end of the video");
    return;
  }

  // Opened without truncation, because the earlier chunks are in the same file. It is created
  // here, as registering a video does not make one.
  const int fd = ::open(store.data_path(x.vid).c_str(), O_WRONLY | O_CREAT, 0644);
  if (fd < 0) {
    drain();
    x.reply(500, "Cannot store the chunk");
    return;
  }
  const bool drop = x.action() == "drop_request";
  // Without "after_bytes" the cut comes at half the announced length. A value beyond the body's
  // end is never reached, and the chunk is then stored and answered normally.
  const std::uint64_t drop_after = drop ? x.fault->value("after_bytes", length / 2) : 0;
  const bool keep = drop && x.fault->value("keep", false);
  // Read once per chunk, so a new rate applies from the next chunk on.
  const std::uint64_t rate = plan.throttle();
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t written = 0;
  bool cut = false, failed = false;
  const bool read = reader([&](const char* data, size_t n) {
    // Trims the piece that crosses the limit: with a limit of 500 and pieces of 400 bytes, the
    // second is cut to 100, so exactly 500 are written.
    if (drop && written + n >= drop_after) n = static_cast<size_t>(drop_after - written);
    if (n > 0 && ::pwrite(fd, data, n, static_cast<off_t>(*offset + written)) != ssize_t(n))
      failed = true;
    written += n;
    throttle(rate, written, start);
    if (drop && written >= drop_after) {
      cut = true;
      return false;
    }
    return !failed;
  });
  ::close(fd);
  if (cut) {
    // Without "keep" the count stays put, and the bytes already in the file are overwritten when
    // the chunk is sent again.
    if (keep) store.set_received(x.vid, *offset + written);
    x.entry["kept"] = keep ? written : 0;
    x.cut();
    return;
  }
  // Covers a client that stopped early, a failed write and a body that differs from its announced
  // length. The held count is untouched in each case.
  if (!read || failed || written != length) {
    x.reply(500, "The chunk did not arrive whole");
    return;
  }
  std::uint64_t received = *offset + written;
  // With 1500 bytes held after this chunk and "bytes" 200, the count becomes 1300; going back
  // further than the start gives 0. The file keeps the forgotten bytes until they are sent again.
  if (x.action() == "rewind") {
    const auto back = x.fault->value("bytes", std::uint64_t{0});
    received = back > received ? 0 : received - back;
  }
  // Saved before the reply is made, so a client told of a count can rely on the next status
  // request matching it, unless a fault bends the reply.
  store.set_received(x.vid, received);
  x.answer({{"received", received}});
}

// Completing a video twice is harmless: the second call passes the same checks and gets the same
// reply.
void handle_complete(const httplib::Request& req, httplib::Response& res, VideoStore& store,
                     FaultPlan& plan) {
  Exchange x(req, res, plan, "complete");
  if (x.before_work([] {})) return;
  auto v = admit(x, store);
  if (!v) return;
  if (v->received < v->size) {
    x.reply(409, "The upload is not complete: " + std::to_string(v->received) + " of " +
                     std::to_string(v->size) + " bytes.");
    return;
  }
  store.set_complete(x.vid);
  x.answer({{"status", "done"}});
}

// Bad JSON gives a discarded value instead of an exception. It is not an object, so the callers'
// is_object test catches it too.
json body_json(const httplib::Request& req) {
  return json::parse(req.body, nullptr, false);
}

}  // namespace

// The routes keep references to the store and the plan, so both must outlive the server.
void add_upload_routes(httplib::Server& server, VideoStore& store, FaultPlan& plan) {
  server.Get("/healthz", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  server.Get(R"(/api/video-upload/([^/]+))",
             [&](const httplib::Request& req, httplib::Response& res) {
               handle_status(req, res, store, plan);
             });
  server.Put(
      R"(/api/video-upload/([^/]+)/chunk)",
      [&](const httplib::Request& req, httplib::Response& res,
          const httplib::ContentReader& reader) { handle_chunk(req, res, reader, store, plan); });
  server.Post(R"(/api/video-upload/([^/]+)/complete)",
              [&](const httplib::Request& req, httplib::Response& res) {
                handle_complete(req, res, store, plan);
              });

  server.Post("/control/videos", [&](const httplib::Request& req, httplib::Response& res) {
    const json j = body_json(req);
    // The id becomes part of file names, so it is checked before it reaches the store.
    if (!j.is_object() || !j.contains("vid") || !j["vid"].is_string() ||
        !VideoStore::plain_vid(j["vid"])) {
      res.status = 400;
      res.set_content("Give {\"vid\",\"token\",\"size\"}; vid: letters, digits, -", "text/plain");
      return;
    }
    // The held count and the complete flag keep their defaults, so registering a known id starts
    // its upload from byte 0.
    Video v;
    v.token = j.value("token", "");
    v.size = j.value("size", std::uint64_t{0});
    store.put(j["vid"], v);
    res.set_content("{}", kJson);
  });
  server.Get("/control/videos", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(store.list().dump(), kJson);
  });
  server.Get(R"(/control/videos/([^/]+))",
             [&](const httplib::Request& req, httplib::Response& res) {
               auto v = store.get(req.matches[1]);
               if (!v) {
                 res.status = 404;
                 return;
               }
               res.set_content(json{{"size", v->size},
                                    {"received", v->received},
                                    {"complete", v->complete},
                                    {"data", store.data_path(req.matches[1])}}
                                   .dump(),
                               kJson);
             });
  server.Delete(R"(/control/videos/([^/]+))",
                [&](const httplib::Request& req, httplib::Response& res) {
                  res.status = store.forget(req.matches[1]) ? 200 : 404;
                });
  server.Post("/control/faults", [&](const httplib::Request& req, httplib::Response& res) {
    const json j = body_json(req);
    // An object without a "faults" array is itself taken as one fault.
    if (j.is_object() && j.contains("faults") && j["faults"].is_array()) {
      for (const auto& f : j["faults"]) plan.add(f);
    } else if (j.is_object()) {
      plan.add(j);
    } else {
      res.status = 400;
      return;
    }
    res.set_content("{}", kJson);
  });
  server.Get("/control/faults", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(json{{"pending", plan.pending()}}.dump(), kJson);
  });
  server.Delete("/control/faults",
                [&](const httplib::Request&, httplib::Response&) { plan.clear(); });
  server.Get("/control/inflight", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(json{{"inflight", plan.inflight()}}.dump(), kJson);
  });
  server.Post("/control/throttle", [&](const httplib::Request& req, httplib::Response& res) {
    const json j = body_json(req);
    // A body that is not an object, or lacks the number, turns throttling off.
    plan.set_throttle(j.is_object() ? j.value("bytes_per_sec", std::uint64_t{0}) : 0);
    res.set_content("{}", kJson);
  });
  server.Get("/control/log", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(plan.log_entries().dump(), kJson);
  });
  server.Delete("/control/log",
                [&](const httplib::Request&, httplib::Response&) { plan.clear_log(); });
}

}  // namespace kw::service
