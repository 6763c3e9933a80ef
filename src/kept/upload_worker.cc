#include "kept/upload_worker.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/http_client.h"
#include "kept/change_notice.h"
#include "kept/library_file.h"
#include "kept/library_ops.h"
#include "kept/library_paths.h"
#include "kept/upload_protocol.h"
#include "kept/upload_status.h"
#include "lib/intake/read_file_range.h"

namespace kw::kept {

namespace {

// The first chunk of an attempt has this size unless forced, so a slow line is noticed after
// little data. It is also the least amount whose rate is judged in a larger file.
constexpr std::uint64_t kSmallChunk = 2'097'152;  // 2 MiB
constexpr std::uint64_t kLargeChunk = 8'388'608;  // 8 MiB
constexpr double kSlowMbps = 20.0;
constexpr std::uint64_t kIdleWaitSecs = 3600;
constexpr std::uint64_t kSecsPerDay = 86'400;

const char* const kCheckingNote = "Checking the connection\u2026";
const char* const kUnreadableNote = "Can't read the video on this computer.";
const char* const kNoDocumentsNote = "Can't find the Documents folder. Trying again in 10 min.";
// The service keeps taking chunks without holding more: it refuses the upload for now.
const char* const kStalledNote =
    "Upload stopped: the server took no more of the video. Trying again in 5 min.";
constexpr std::uint64_t kStalledWaitSecs = 300;

struct Worker {
  App& app;
  HttpClient& client;
  MonoTime last_cleanup;
  // The save and change notice of the last accepted chunk, running while the next chunk is read
  // and sent; settled before anything else touches the record or the status.
  std::optional<std::future<void>> chunk_notice;

  // Does nothing when no job is pending, so it can be called at any point.
  void settle_chunk_notice() {
    if (!chunk_notice) return;
    (void)await_job(*chunk_notice);
    chunk_notice.reset();
  }

  // Sleeps up to this long; a signal on the library's wake ends the wait early.
  void wait(std::uint64_t secs) {
    (void)app.library.wake.wait_for(app.clock, std::chrono::seconds(secs));
  }

  void clean_up_if_due() {
    // The interval runs on the monotonic clock, so setting the system time does not disturb it. It
    // is only tested between attempts, so a long upload delays it.
    if (app.clock.elapsed_since(last_cleanup) <= std::chrono::seconds(3600)) return;
    last_cleanup = app.clock.mono_now();
    const std::uint64_t keep_days = app.library.prefs.get().keep_days;
    std::vector<std::string> expired;
    {
      auto items = app.library.items.lock();
      for (const Kept& k : *items) {
        if (!k.done_at) continue;
        // A done_at from a damaged file near the top of the range expires never, not at once.
        const std::uint64_t keep = keep_days * kSecsPerDay;
        // With 7 days to keep, 604,800 s are added: a done_at of 1,000,000 expires once the time
        // is past 1,604,800.
        const std::uint64_t until = *k.done_at > std::numeric_limits<std::uint64_t>::max() - keep
                                        ? std::numeric_limits<std::uint64_t>::max()
                                        : *k.done_at + keep;
        if (now_secs(app) > until) expired.push_back(k.vid);
      }
    }
    // kept_remove takes the items lock itself and rewrites the library, so it runs after the scan
    // has released the lock.
    for (const std::string& vid : expired) kept_remove(app, vid);
  }

  std::optional<Kept> pick() {
    auto items = app.library.items.lock();
    // A record whose token is not open (yet) waits: nothing goes to the service under any other
    // token than the video's own, and a record that can never go does not hold the others back.
    for (const Kept& k : *items)
      if (!k.done_at && !k.token.empty()) return clone_kept(&k);
    return std::nullopt;
  }

  // The record under upload: the first waiting one of its vid. (A file may hold an uploaded
  // record of the same vid before it; marking that one would leave this one to be picked, and
  // found done, again and again without a wait.)
  static Kept* under_upload(std::vector<Kept>& items, const std::string& vid) {
    for (Kept& k : items)
      if (k.vid == vid && !k.done_at) return &k;
    return nullptr;
  }

  void record_sent(const std::string& vid, std::uint64_t received) {
    auto items = app.library.items.lock();
    if (Kept* k = under_upload(*items, vid)) {
      k->sent = received;
      k->error.reset();
    }
  }

  // Every return of check_and_send passes through here, so none of them has to wait for the
  // pending save itself.
  UploadOutcome attempt(const Kept& record) {
    UploadOutcome outcome = check_and_send(record);
    settle_chunk_notice();
    return outcome;
  }

  UploadOutcome check_and_send(const Kept& record) {
    set_upload_status(app, record.vid, std::nullopt, kCheckingNote);
    // Without a Documents folder the copy may well still exist; only its place is unknown.
    if (!videos_dir(app)) return UploadOutcome::retry(kNoDocumentsNote, 600);
    const auto path = video_path(app, record.file);
    struct stat st;
    if (!path || ::stat(path->c_str(), &st) != 0) return UploadOutcome::gone();

    const std::string& origin = app.context.service_origin;
    auto state = query_upload_state(client, origin, record);
    if (auto* outcome = std::get_if<UploadOutcome>(&state)) return *outcome;
    std::uint64_t received = std::get<std::uint64_t>(state);
    bool fast = false;
    int stalled = 0;  // accepted chunks after which the service held no more than before

    for (;;) {
      if (received >= record.size) return finish_upload(client, origin, record);
      const bool forced = app.library.force.load();
      const Prefs prefs = app.library.prefs.get();
      if (prefs.paused) return UploadOutcome::stopped();
      std::uint64_t chunk = 0;
      if (prefs.auto_upload)
        chunk = forced || fast ? kLargeChunk : kSmallChunk;
      else if (forced)
        chunk = kLargeChunk;
      else
        return UploadOutcome::stopped();
      const std::uint64_t len = std::min(chunk, record.size - received);

      auto job = app.runtime.spawn_blocking(
          [p = *path, received, len] { return intake::read_file_range(p, received, len); });
      auto bytes = await_job(job);
      if (!bytes || !*bytes) return UploadOutcome::retry(kUnreadableNote, 600);
      const platform::Bytes& data = bytes->value();
      // The copy ends before the bytes still owed (it was cut short by another program): nothing
      // can be sent, and an empty chunk would be taken at the same offset again and again.
      if (data.empty()) return UploadOutcome::retry(kUnreadableNote, 600);
      const std::string_view body(reinterpret_cast<const char*>(data.data()), data.size());

      auto sent = send_upload_chunk(client, origin, record, received, body, len);
      if (auto* outcome = std::get_if<UploadOutcome>(&sent)) return *outcome;
      const ChunkAccepted accepted = std::get<ChunkAccepted>(sent);
      const std::uint64_t offset = received;
      received = accepted.received;
      const double rate = static_cast<double>(len) * 8.0 / accepted.elapsed_secs / 1'000'000.0;

      settle_chunk_notice();
      record_sent(record.vid, received);
      set_upload_status(app, record.vid, rate, "");
      // The file's fsync and the notice would otherwise stand between every two chunks.
      chunk_notice = app.runtime.spawn_blocking([&a = app] {
        save_library(a);
        notify_changed(a);
      });

      // A service that takes a chunk without moving past its offset is believed once per
      // attempt; a second time the attempt waits, rather than send the same bytes without end.
      if (received <= offset && ++stalled > 1)
        return UploadOutcome::retry(kStalledNote, kStalledWaitSecs);

      const bool judged = len >= std::min(record.size, kSmallChunk);
      if (!forced && judged && rate < kSlowMbps) {
        // to_chars, unlike printf, writes a decimal point whatever the user's language.
        char digits[64];
        const auto end =
            std::to_chars(digits, digits + sizeof digits, rate, std::chars_format::fixed, 1).ptr;
        return UploadOutcome::retry("Slow internet (" + std::string(digits, end) +
                                        " Mbit/s): waiting for a faster connection. Checks "
                                        "again in 10 min.",
                                    600);
      }
      fast = true;
    }
  }

  void mark_done(const Kept& record) {
    {
      auto items = app.library.items.lock();
      if (Kept* k = under_upload(*items, record.vid)) {
        k->done_at = now_secs(app);
        k->sent = k->size;
      }
    }
    save_library(app);
    notify_changed(app);
    (void)app.platform.desktop().notify("Video uploaded", record.name + " is on KestrelWing now.");
  }

  void handle(const Kept& record, const UploadOutcome& outcome) {
    switch (outcome.kind) {
      case UploadOutcome::Kind::kDone:
        mark_done(record);
        return;
      case UploadOutcome::Kind::kGone:
        kept_remove(app, record.vid);
        return;
      case UploadOutcome::Kind::kRetry:
        // The record keeps no done_at, so pick can return it after the wait and the attempt starts
        // over with a status query.
        set_retry_status(app, outcome.note);
        wait(outcome.delay_secs);
        return;
      case UploadOutcome::Kind::kStopped: {
        const bool paused = app.library.prefs.get().paused;
        set_upload_status(app, std::nullopt, std::nullopt,
                          paused ? "Paused" : "Waiting: automatic upload is off");
        wait(kIdleWaitSecs);
        return;
      }
    }
  }

  void turn() {
    clean_up_if_due();
    const std::optional<Kept> record = pick();
    if (!record) {
      // Force lasts through retries and stops, and is cleared only here, once nothing is left to
      // upload.
      app.library.force.store(false);
      set_upload_status(app, std::nullopt, std::nullopt, "");
      notify_changed(app);
      wait(kIdleWaitSecs);
      return;
    }
    handle(*record, attempt(*record));
  }
};

}  // namespace

void upload_worker(App& app) {
  auto client = HttpClient::create(upload_client_options(app.context), app.clock);
  // Without a client the worker ends at once, so neither uploads nor clean-ups run.
  if (!client) return;
  // Setting the last clean-up a day back makes the first turn run one.
  Worker worker{app, **client, app.clock.mono_now() - std::chrono::seconds(kSecsPerDay), {}};
  for (;;) worker.turn();
}

}  // namespace kw::kept
