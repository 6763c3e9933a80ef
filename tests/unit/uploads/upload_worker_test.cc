// The upload worker on the memory platform with a fake clock, against an in-memory service.
#include "kept/upload_worker.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fake_service.h"
#include "kept/library_ops.h"
#include "kept/library_paths.h"
#include "support/test_app.h"

namespace kw::kept {
namespace {

using testing::FakeService;
using testing::HttpRequestSeen;
using testing::ScriptedReply;
using testing::TestApp;
using testing::TestAppOptions;

// Runs during static initialization, before any test can start a worker thread. libcurl does not
// promise that its global set-up is thread-safe on every build, so it should not be left to the
// first request.
const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::uint64_t kStart = 1'700'000'000;  // the fake wall clock's first second

// Repeatable pseudo-random bytes: the same size and seed give the same string, and a shorter one
// is a prefix of a longer one. Unlike a run of equal bytes, they show a chunk that was sent twice,
// skipped or put at the wrong offset when the service's bytes are compared with `content`.
std::string pattern(std::uint64_t size, unsigned seed = 1) {
  std::string s(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    // Takes the top byte because the low bits of such a generator modulo 2^32 repeat after very
    // few steps.
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// One service, one application, one worker.
struct Rig {
  // Declared before `t`, so the application is destroyed first, while the service it talks to
  // still exists. The constructor also needs the service's origin before it can build the
  // application.
  FakeService service;
  std::unique_ptr<TestApp> t;
  std::string content;

  explicit Rig(bool documents = true) {
    TestAppOptions o;
    o.overrides.service_origin = service.origin();
    o.documents_dir = documents;
    t = std::make_unique<TestApp>(o);
  }
  App& app() { return t->app(); }
  FakeClock& clock() { return t->fake_clock(); }
  std::string videos() { return t->documents_dir() + "/KestrelWing/Videos"; }

  // A kept video of `size` bytes waiting for its upload, and the service expecting it.
  Kept& add(std::uint64_t size, std::string token = "tok-1") {
    content = pattern(size);
    std::filesystem::create_directories(videos());
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // whole file is on disk before a worker can open it.
    std::ofstream(videos() + "/vid-1.mp4", std::ios::binary) << content;
    service.expect("vid-1", token, size);
    Kept k;
    k.vid = "vid-1";
    k.sid = "sid-1";
    k.name = "lap.mp4";
    k.size = size;
    k.file = "vid-1.mp4";
    k.token = token;
    k.added = kStart;
    auto items = app().library.items.lock();
    items->push_back(k);
    // The lock is released on return, yet the reference still points into the list. It holds only
    // until the list changes, so copy the record at once if it is needed later.
    return items->back();
  }
  // On a thread of its own rather than a task: the fixture waits a while for busy tasks at its
  // end, and the worker never ends.
  void start() {
    App& a = app();
    std::thread([&a] { upload_worker(a); }).detach();
  }
  // One sleeper on the fake clock means the worker has ended its turn and begun its wait. Check
  // this before moving the clock: time that passes while the worker is still busy is over before
  // the wait starts and does not shorten it.
  bool waiting() {
    return TestApp::wait_until([&] { return clock().sleepers() == 1; });
  }
  std::size_t requests() { return service.server().request_count(); }
  // The worker waits exactly `secs`: not a millisecond less, and then its next turn asks the
  // service again.
  void expect_wait(std::uint64_t secs) {
    // An ASSERT in a helper returns from the helper alone, so the calling test goes on after a
    // failure here.
    ASSERT_TRUE(waiting());
    // A wake-up is recognised by a new request, so this helper suits only waits whose next turn
    // contacts the service. For 600 s the clock first moves 599.999 s, which must add no request,
    // then the last millisecond, which must add one.
    const std::size_t before = requests();
    clock().advance(std::chrono::seconds(secs) - std::chrono::milliseconds(1));
    // A worker whose pause the move ended no longer counts as asleep until its next turn is done.
    ASSERT_TRUE(waiting());
    EXPECT_EQ(requests(), before) << "woke before " << secs << " s";
    clock().advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(TestApp::wait_until([&] { return requests() > before; }))
        << "did not wake after " << secs << " s";
  }
  bool uploaded() {
    // The notification is the sign of completion, and there must be exactly one. It also works
    // when the record itself is already gone from the list.
    return TestApp::wait_until([&] { return t->notifications().size() == 1; });
  }
  UploadStatus status() { return app().library.status.get(); }
  bool note_is(const std::string& note) {
    // A note that comes with a wait stays up until the fake clock moves or a wake-up arrives, so
    // polling for it cannot miss it.
    return TestApp::wait_until([&] { return status().note == note; });
  }
  // Body sizes of the chunks in the order they were sent, which shows both the chunk sizes and
  // where a new attempt began.
  std::vector<std::size_t> put_lengths() {
    std::vector<std::size_t> out;
    for (const auto& r : service.requests("PUT")) out.push_back(r.body.size());
    return out;
  }
  // A copy of the first record, taken under the lock, so the caller can look at it while the
  // worker goes on. Empty means the list is empty, which tests use as the sign that the record was
  // removed.
  std::optional<Kept> record() {
    auto items = app().library.items.lock();
    if (items->empty()) return std::nullopt;
    return items->front();
  }
  bool file_exists() { return std::filesystem::exists(videos() + "/vid-1.mp4"); }
};

// Answers `times` requests of `method`, after the first `skip` of them, with `reply`; the rest
// go to the service.
FakeService::Hook once(std::string method, ScriptedReply reply, int skip = 0, int times = 1) {
  // The count sits behind a shared pointer because the hook is copied into the service and its
  // call operator is const. All copies of one hook share it, so a hook that has used up its
  // replies stays used up.
  auto seen = std::make_shared<int>(0);
  return [=](const HttpRequestSeen& r) -> std::optional<ScriptedReply> {
    // Other methods pass through without being counted.
    if (r.method != method) return std::nullopt;
    const int n = (*seen)++;
    // With skip 1 and times 2, request 0 goes to the service, requests 1 and 2 get `reply`, and
    // request 3 onwards goes to the service again.
    if (n < skip || n >= skip + times) return std::nullopt;
    return reply;
  };
}

TEST(UploadWorker, UploadsAKeptVideoAndMarksItDone) {
  Rig rig;
  // The three odd bytes show that the last chunk is neither rounded nor padded: 2 MiB first, then
  // the remaining 3 MiB + 3 in one piece, as that is below 8 MiB.
  rig.add(5 * MiB + 3);
  rig.start();
  ASSERT_TRUE(rig.uploaded());
  EXPECT_EQ(rig.service.bytes(), rig.content);
  EXPECT_TRUE(rig.service.complete());
  EXPECT_EQ(rig.put_lengths(), (std::vector<std::size_t>{2 * MiB, 3 * MiB + 3}));
  const auto n = rig.t->notifications();
  EXPECT_EQ(n[0].title, "Video uploaded");
  EXPECT_EQ(n[0].body, "lap.mp4 is on KestrelWing now.");
  ASSERT_TRUE(rig.waiting());  // idle: nothing waits any more
  // Read only after the worker has gone to sleep, so its turn, including the changes to record and
  // status, is over. The clock has not moved, which makes `done_at` exactly kStart.
  const Kept k = *rig.record();
  EXPECT_EQ(k.done_at, kStart);
  EXPECT_EQ(k.sent, k.size);
  EXPECT_TRUE(rig.file_exists());
  const UploadStatus s = rig.status();
  EXPECT_FALSE(s.active);
  EXPECT_FALSE(s.mbps);
  EXPECT_EQ(s.note, "");
  // The library file holds the outcome.
  std::ifstream f(rig.t->config_dir() + "/kept-videos.json");
  const auto doc = nlohmann::json::parse(f);
  EXPECT_EQ(doc["items"][0]["done_at"], kStart);
  EXPECT_EQ(doc["items"][0]["sent"], 5 * MiB + 3);
  EXPECT_EQ(rig.t->notifications().size(), 1u);
}

TEST(UploadWorker, ChunksAre2MiBThen8MiBOr8MiBWhenForced) {
  struct Case {
    std::uint64_t size;
    bool force, auto_upload;
    std::vector<std::size_t> lengths;
  };
  // The last chunk is whatever remains: 12 MiB goes as 2 + 8 + 2, or as 8 + 4 when forced. The 9
  // MiB case also shows that `force` uploads although `auto_upload` is off.
  const Case cases[] = {
      {3 * MiB, false, true, {2 * MiB, 1 * MiB}},
      {5 * MiB, false, true, {2 * MiB, 3 * MiB}},
      {12 * MiB, false, true, {2 * MiB, 8 * MiB, 2 * MiB}},
      {12 * MiB, true, true, {8 * MiB, 4 * MiB}},
      {9 * MiB, true, false, {8 * MiB, 1 * MiB}},
      {100'000, false, true, {100'000}},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.add(c.size);
    rig.app().library.force = c.force;
    {
      // The inner block releases the preferences before the worker starts, which reads them from
      // its own thread.
      auto held = rig.app().library.prefs.lock();
      held->auto_upload = c.auto_upload;
    }
    // No chunk counts as slow here: the clock stands still, so each is measured at the shortest
    // time of 0.001 s. Even 100,000 bytes come to 800 Mbit/s that way.
    rig.start();
    ASSERT_TRUE(rig.uploaded()) << c.size;
    EXPECT_EQ(rig.put_lengths(), c.lengths) << c.size;
    EXPECT_EQ(rig.service.bytes(), rig.content);
    // With nothing left the worker clears `force`.
    ASSERT_TRUE(rig.waiting());
    EXPECT_FALSE(rig.app().library.force.load());
  }
}

// The service holds each chunk's reply until the test's clock has moved `secs`, so the worker
// measures exactly that.
FakeService::Hook slow_put(FakeClock& clock, std::vector<double> secs) {
  // Shared between the copies of the hook, so each entry of `secs` is used for one chunk only.
  auto n = std::make_shared<std::size_t>(0);
  return [&clock, secs, n](const HttpRequestSeen& r) -> std::optional<ScriptedReply> {
    // Moves the clock while the worker is still waiting for this chunk's reply. Chunks beyond the
    // end of the list take no fake time, so an attempt after the listed ones is fast again.
    if (r.method == "PUT" && *n < secs.size()) clock.advance(seconds(secs[(*n)++]));
    return std::nullopt;
  };
}

TEST(UploadWorker, ASlowFullChunkWaitsTenMinutesAndStaysAccepted) {
  Rig rig;
  rig.add(5 * MiB);
  rig.service.set_hook(slow_put(rig.clock(), {1.0}));
  rig.start();
  const std::string note =
      "Slow internet (16.8 Mbit/s): waiting for a faster connection. Checks again in 10 min.";
  ASSERT_TRUE(rig.note_is(note));
  const UploadStatus s = rig.status();
  EXPECT_FALSE(s.active);
  // The rate counts millions of bits, not 2^20: 2 MiB is 16,777,216 bits, which in one second
  // gives 16.78 Mbit/s, shown rounded as 16.8.
  EXPECT_DOUBLE_EQ(*s.mbps, 2.0 * MiB * 8 / 1.0 / 1e6);
  // The slow chunk was accepted and is kept, so the next attempt goes on at 2 MiB instead of
  // sending it again.
  EXPECT_EQ(rig.record()->sent, 2 * MiB);
  rig.expect_wait(600);
  ASSERT_TRUE(rig.uploaded());
  // A new attempt starts with a 2 MiB chunk again.
  EXPECT_EQ(rig.put_lengths(), (std::vector<std::size_t>{2 * MiB, 2 * MiB, 1 * MiB}));
  EXPECT_EQ(rig.service.bytes(), rig.content);
}

TEST(UploadWorker, OnlyChunksOfFullSizeAreJudgedAndNeverWhenForced) {
  struct Case {
    const char* what;
    std::uint64_t size;
    bool force;
    std::vector<double> secs;
    std::optional<std::string> note;
  };
  // 3 MiB in 2 s is 12.58 Mbit/s and too slow. The unjudged 1 MiB rest takes 10 s, about 0.84
  // Mbit/s, and would fail if it were measured. Forced, all 5 MiB go as one chunk at about 4.2
  // Mbit/s and still pass. The limit lies above the 16.8 of the test before and at or below 20.97.
  const Case cases[] = {
      // 5 MiB: 2 MiB then 3 MiB, both judged.
      {"second chunk",
       5 * MiB,
       false,
       {0, 2.0},
       "Slow internet (12.6 Mbit/s): waiting for a faster connection. Checks again in 10 min."},
      // 3 MiB: the 1 MiB rest is shorter than 2 MiB and not judged.
      {"short rest", 3 * MiB, false, {0, 10.0}, std::nullopt},
      {"forced", 5 * MiB, true, {10.0}, std::nullopt},
      // A whole video below 2 MiB is judged: 1,000 bytes in the shortest measurable time
      // (0.001 s) are 8 Mbit/s.
      {"tiny video",
       1000,
       false,
       {0},
       "Slow internet (8.0 Mbit/s): waiting for a faster connection. Checks again in 10 min."},
      {"just fast enough", 1 * MiB, false, {0.4}, std::nullopt},  // 20.97 Mbit/s
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.add(c.size);
    rig.app().library.force = c.force;
    rig.service.set_hook(slow_put(rig.clock(), c.secs));
    rig.start();
    if (c.note) {
      ASSERT_TRUE(rig.note_is(*c.note)) << c.what << ": " << rig.status().note;
      // For the tiny video this means more than it seems: all its bytes have been accepted, yet
      // the upload is not finished or announced until the wait is over.
      EXPECT_TRUE(rig.t->notifications().empty());
      rig.expect_wait(600);
    }
    ASSERT_TRUE(rig.uploaded()) << c.what << ": " << rig.status().note;
    EXPECT_EQ(rig.service.bytes(), rig.content) << c.what;
  }
}

TEST(UploadWorker, EachFailureShowsItsNoteWaitsItsDelayAndLosesNothing) {
  struct Case {
    const char* what;
    FakeService::Hook hook;
    std::string note;
    std::uint64_t delay;
  };
  // libcurl sends a request again once by itself when a reused connection dies without a word,
  // so a link that stays down ends two of them.
  const Case cases[] = {
      {"status: no reply", once("GET", ScriptedReply::no_reply()),
       "No connection to KestrelWing. Trying again in 2 min.", 120},
      {"status: 503", once("GET", ScriptedReply::status(503)),
       "The server said 503 Service Unavailable. Trying again in 10 min.", 600},
      {"status: 304", once("GET", ScriptedReply::status(304)),
       "The server said 304 Not Modified. Trying again in 10 min.", 600},
      {"chunk: no reply", once("PUT", ScriptedReply::no_reply(), 1, 2),
       "Connection lost. Trying again in 2 min.", 120},
      {"chunk: 409", once("PUT", ScriptedReply::status(409, "Expected 0", "text/plain"), 1),
       "Resuming (Expected 0)", 5},
      {"chunk: 502", once("PUT", ScriptedReply::status(502), 1),
       "Upload stopped: the server said 502 Bad Gateway. Trying again in 5 min.", 300},
      {"complete: 500", once("POST", ScriptedReply::status(500)),
       "Couldn't finish the upload. Trying again in 2 min.", 120},
      {"complete: no reply", once("POST", ScriptedReply::no_reply(), 0, 2),
       "Couldn't finish the upload. Trying again in 2 min.", 120},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.add(5 * MiB);
    // The chunk cases skip the first PUT, so the failure strikes when the service already holds 2
    // MiB. Once a hook's scripted replies are used up, the next attempt reaches the real fake
    // service and can finish.
    rig.service.set_hook(c.hook);
    rig.start();
    ASSERT_TRUE(rig.note_is(c.note)) << c.what << ": " << rig.status().note;
    const UploadStatus s = rig.status();
    EXPECT_FALSE(s.active) << c.what;
    rig.expect_wait(c.delay);
    ASSERT_TRUE(rig.uploaded()) << c.what << ": " << rig.status().note;
    // Equal bytes after the retry show that nothing was lost at the break and nothing was stored
    // twice.
    EXPECT_EQ(rig.service.bytes(), rig.content) << c.what;
    EXPECT_TRUE(rig.file_exists()) << c.what;
  }
}

TEST(UploadWorker, ARetryKeepsTheRateOfTheLastAcceptedChunk) {
  Rig rig;
  rig.add(5 * MiB);
  rig.service.set_hook(once("PUT", ScriptedReply::status(503), 1));
  rig.start();
  ASSERT_TRUE(rig.note_is(
      "Upload stopped: the server said 503 Service Unavailable. Trying again in 5 min."));
  const UploadStatus s = rig.status();
  EXPECT_FALSE(s.active);
  ASSERT_TRUE(s.mbps);
  // The clock never moves, so the first chunk is measured at 0.001 s, which is about 16,777
  // Mbit/s. The refused second chunk neither replaces nor clears that rate.
  EXPECT_DOUBLE_EQ(*s.mbps, 2.0 * MiB * 8 / 0.001 / 1e6);
  EXPECT_EQ(rig.record()->sent, 2 * MiB);
  // A refusal that is tried again is shown in the status note only; the record is not marked as
  // failed.
  EXPECT_FALSE(rig.record()->error);
}

TEST(UploadWorker, A404AtAnyExchangeRemovesTheRecordAndItsCopy) {
  // Each hook answers 404 a single time, so the worker must act on the first one: before any byte
  // is sent, after 2 MiB were accepted, and after all bytes were sent.
  const std::pair<const char*, FakeService::Hook> cases[] = {
      {"status", once("GET", ScriptedReply::status(404))},
      {"chunk", once("PUT", ScriptedReply::status(404), 1)},
      {"complete", once("POST", ScriptedReply::status(404))},
  };
  for (const auto& [what, hook] : cases) {
    Rig rig;
    rig.add(5 * MiB);
    rig.service.set_hook(hook);
    rig.start();
    // The record leaves the list first, then its copy is deleted.
    ASSERT_TRUE(TestApp::wait_until([&] { return !rig.record(); })) << what;
    EXPECT_TRUE(TestApp::wait_until([&] { return !rig.file_exists(); })) << what;
    // With the record gone nothing is left to upload, so the worker must settle into its idle wait
    // instead of failing on the missing record.
    ASSERT_TRUE(rig.waiting());
    EXPECT_TRUE(rig.t->notifications().empty()) << what;
  }
}

TEST(UploadWorker, AMissingCopyIsGoneWithoutAskingTheService) {
  Rig rig;
  rig.add(5 * MiB);
  std::filesystem::remove(rig.videos() + "/vid-1.mp4");
  rig.start();
  ASSERT_TRUE(TestApp::wait_until([&] { return !rig.record(); }));
  ASSERT_TRUE(rig.waiting());
  // Checked only once the worker sleeps; earlier, zero requests could just mean that it had not
  // got that far.
  EXPECT_EQ(rig.requests(), 0u);
}

TEST(UploadWorker, WithoutADocumentsFolderTheRecordStaysAndIsTriedAgain) {
  Rig rig(/*documents=*/false);
  rig.add(1000);  // its file is nowhere the worker could look
  rig.start();
  ASSERT_TRUE(rig.note_is("Can't find the Documents folder. Trying again in 10 min."));
  ASSERT_TRUE(rig.waiting());
  EXPECT_TRUE(rig.record());
  EXPECT_EQ(rig.requests(), 0u);
  // `expect_wait` cannot be used here, because this turn sends no request and the note reads the
  // same afterwards. The retry is seen by its events instead, counted from a moment when the
  // worker is asleep.
  const std::size_t events = rig.t->events_named("kept-changed").size();
  rig.clock().advance(std::chrono::seconds(600));
  EXPECT_TRUE(TestApp::wait_until(
      [&] { return rig.t->events_named("kept-changed").size() >= events + 2; }));
  EXPECT_TRUE(rig.record());
}

TEST(UploadWorker, AnUnreadableCopyWaitsTenMinutes) {
  Rig rig;
  rig.add(5 * MiB);
  // The file has to go first, since a directory cannot be created where a regular file stands. The
  // path then exists but cannot be read as a video, so unlike a missing copy it leaves the record
  // in place.
  std::filesystem::remove(rig.videos() + "/vid-1.mp4");
  std::filesystem::create_directories(rig.videos() + "/vid-1.mp4");  // there, but no file
  rig.start();
  ASSERT_TRUE(rig.note_is("Can't read the video on this computer."));
  rig.expect_wait(600);
  EXPECT_TRUE(rig.record());
}

TEST(UploadWorker, ACopyCutShortSendsWhatItHoldsThenWaitsTenMinutes) {
  Rig rig;
  rig.add(5 * MiB);
  // The record still says 5 MiB. The first read asks for 2 MiB and gets 1 MiB, and the next one
  // starts at the end of the file and gets nothing.
  std::filesystem::resize_file(rig.videos() + "/vid-1.mp4", MiB);
  rig.start();
  ASSERT_TRUE(rig.note_is("Can't read the video on this computer."));
  rig.expect_wait(600);
  // The short read went as it was; the read at the copy's end sent nothing and did not loop.
  EXPECT_EQ(rig.put_lengths(), (std::vector<std::size_t>{MiB}));
  EXPECT_EQ(rig.service.bytes(), rig.content.substr(0, MiB));
  EXPECT_EQ(rig.record()->sent, MiB);
}

TEST(UploadWorker, AServiceThatTakesChunksWithoutMovingOnMakesTheAttemptWait) {
  // The service already holds 1 MiB. A reply of 1048576 means no progress from there, and 0 means
  // a step back to the start; neither may lead to endless sending.
  for (const char* received : {"0", "1048576"}) {
    SCOPED_TRACE(received);
    Rig rig;
    rig.add(5 * MiB);
    rig.service.hold(rig.content.substr(0, MiB));
    // The reference to `received` stays valid because `rig`, and the hook with it, is destroyed
    // before the loop variable.
    rig.service.set_hook([&](const HttpRequestSeen& r) -> std::optional<ScriptedReply> {
      if (r.method != "PUT") return std::nullopt;
      return ScriptedReply::json(std::string(R"({"received":)") + received + "}");
    });
    rig.start();
    ASSERT_TRUE(rig.note_is(
        "Upload stopped: the server took no more of the video. Trying again in 5 min."));
    ASSERT_TRUE(rig.waiting());
    // Believed once (the next chunk starts where the service says), then the wait.
    EXPECT_EQ(rig.service.requests("PUT").size(), 2u);
    rig.expect_wait(300);
  }
}

TEST(UploadWorker, AnUploadedRecordOfTheSameVidBeforeItDoesNotMakeTheWorkerGoRound) {
  Rig rig;
  // Copied, not bound as a reference: the insertion below shifts the list, and a reference into it
  // would no longer be valid.
  Kept done = rig.add(3 * MiB);
  done.done_at = kStart - 10;
  done.sent = done.size;
  {
    auto items = rig.app().library.items.lock();
    // The finished record now comes first. A worker that looked up its record by vid alone would
    // mark this one again, find the second still waiting and upload it over and over.
    items->insert(items->begin(), done);
  }
  rig.start();
  ASSERT_TRUE(rig.uploaded());
  ASSERT_TRUE(rig.waiting());  // idle: nothing waits any more
  const auto items = rig.app().library.items.get();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].done_at, kStart - 10);
  EXPECT_TRUE(items[1].done_at);
  // One status request means a single round was enough for the worker to see the second record as
  // done.
  EXPECT_EQ(rig.service.requests("GET").size(), 1u);
  EXPECT_EQ(rig.t->notifications().size(), 1u);
}

TEST(UploadWorker, ATokenThatIsNoHeaderValueNeverReachesTheService) {
  Rig rig;
  // The line break would end a header line in the middle of the token. No request goes out, and
  // the worker reports it like a failed connection.
  rig.add(1000, "tok\n1");
  rig.start();
  ASSERT_TRUE(rig.note_is("No connection to KestrelWing. Trying again in 2 min."));
  ASSERT_TRUE(rig.waiting());
  EXPECT_EQ(rig.requests(), 0u);
}

TEST(UploadWorker, PausedStillAsksTheServiceButSendsNothing) {
  Rig rig;
  rig.add(5 * MiB);
  {
    auto held = rig.app().library.prefs.lock();
    held->paused = true;
  }
  rig.start();
  ASSERT_TRUE(rig.note_is("Paused"));
  EXPECT_EQ(rig.service.requests("GET").size(), 1u);
  EXPECT_TRUE(rig.service.requests("PUT").empty());
  EXPECT_FALSE(rig.status().active);
  EXPECT_FALSE(rig.status().mbps);
  // A pause is rechecked after an hour, and that turn asks the service again without sending a
  // chunk.
  rig.expect_wait(3600);
  EXPECT_TRUE(rig.note_is("Paused"));
  // Un-pausing wakes it (as kept_prefs does).
  {
    auto held = rig.app().library.prefs.lock();
    held->paused = false;
  }
  rig.app().library.wake.notify();
  ASSERT_TRUE(rig.uploaded());
  EXPECT_EQ(rig.service.bytes(), rig.content);
}

TEST(UploadWorker, PausedFinishesAnUploadWhoseBytesAreAllSent) {
  for (bool service_done : {false, true}) {
    Rig rig;
    rig.add(5 * MiB);
    // The service holds everything while the local record still says nothing was sent, so the
    // worker learns this from the status reply.
    rig.service.hold(rig.content);
    // In one round the status reply says the upload is already done, and no POST may follow. In
    // the other all bytes are there but the upload is still open, so exactly one POST finishes it,
    // even while paused.
    if (service_done)
      rig.service.set_hook([](const HttpRequestSeen& r) -> std::optional<ScriptedReply> {
        if (r.method == "GET") return ScriptedReply::json(R"({"status":"done"})");
        return std::nullopt;
      });
    {
      auto held = rig.app().library.prefs.lock();
      held->paused = true;
    }
    rig.start();
    ASSERT_TRUE(rig.uploaded()) << service_done;
    EXPECT_TRUE(rig.service.requests("PUT").empty());
    EXPECT_EQ(rig.service.requests("POST").size(), service_done ? 0u : 1u);
  }
}

TEST(UploadWorker, AutoOffWaitsUntilUploadNow) {
  Rig rig;
  rig.add(9 * MiB);
  {
    auto held = rig.app().library.prefs.lock();
    held->auto_upload = false;
  }
  rig.start();
  ASSERT_TRUE(rig.note_is("Waiting: automatic upload is off"));
  ASSERT_TRUE(rig.waiting());
  EXPECT_TRUE(rig.service.requests("PUT").empty());
  // kept_upload_now: force and a wake-up.
  rig.app().library.force = true;
  // Comes after `force` is set; the other way round the worker could wake, still see it off and go
  // back to sleep.
  rig.app().library.wake.notify();
  ASSERT_TRUE(rig.uploaded());
  // 8 + 1 instead of 2 + 7 shows that the upload really ran as a forced one.
  EXPECT_EQ(rig.put_lengths(), (std::vector<std::size_t>{8 * MiB, 1 * MiB}));
  ASSERT_TRUE(rig.waiting());
  // Cleared when nothing is left, so the request to upload now does not carry over to videos kept
  // later.
  EXPECT_FALSE(rig.app().library.force.load());
}

TEST(UploadWorker, AWakeUpDuringAnUploadEndsTheNextWaitAtOnce) {
  Rig rig;
  rig.add(5 * MiB);
  App& app = rig.app();
  auto puts = std::make_shared<int>(0);
  rig.service.set_hook([&app, puts](const HttpRequestSeen& r) -> std::optional<ScriptedReply> {
    if (r.method != "PUT") return std::nullopt;
    const int n = (*puts)++;
    // At this moment the worker is busy with the chunk and not asleep, so the wake-up has to be
    // remembered until its next wait.
    if (n == 0) app.library.wake.notify();  // as keeping another video would
    if (n == 1) return ScriptedReply::status(503);
    return std::nullopt;
  });
  rig.start();
  // The 300 s wait after the 503 ends at once: no clock moves here.
  ASSERT_TRUE(rig.uploaded()) << rig.status().note;
  EXPECT_EQ(rig.service.bytes(), rig.content);
  // One status request for each of the two attempts.
  EXPECT_EQ(rig.service.requests("GET").size(), 2u);
}

TEST(UploadWorker, ARecordRemovedDuringItsUploadEndsAtTheNextRead) {
  Rig rig;
  rig.add(5 * MiB);
  App& app = rig.app();
  rig.service.set_hook([&app](const HttpRequestSeen& r) -> std::optional<ScriptedReply> {
    // The size check limits the removal to the first chunk. The hook then lets the service accept
    // that chunk, so the worker notices the removal only when it reads the copy for the next one.
    if (r.method == "PUT" && app.library.items.get().size() == 1) kept_remove(app, "vid-1");
    return std::nullopt;
  });
  rig.start();
  ASSERT_TRUE(rig.note_is("Can't read the video on this computer."));
  EXPECT_FALSE(rig.record());
  EXPECT_TRUE(rig.t->notifications().empty());
}

TEST(UploadWorker, ADoneAfterTheRecordWasRemovedStillAnnouncesIt) {
  Rig rig;
  // Small enough for one chunk, so the removal during the POST comes after all bytes were sent and
  // before the worker learns that the upload is done. The announcement must not depend on finding
  // the record again.
  rig.add(1 * MiB);
  App& app = rig.app();
  rig.service.set_hook([&app](const HttpRequestSeen& r) -> std::optional<ScriptedReply> {
    if (r.method == "POST") kept_remove(app, "vid-1");
    return std::nullopt;
  });
  rig.start();
  ASSERT_TRUE(rig.uploaded());
  EXPECT_FALSE(rig.record());
}

TEST(UploadWorker, TheFirstTurnCleansUpAndThenOnlyAfterMoreThanAnHour) {
  Rig rig;
  App& app = rig.app();
  {
    auto held = app.library.prefs.lock();
    held->keep_days = 1;
  }
  std::filesystem::create_directories(rig.videos());
  // Adds a finished record with a one-byte copy. Nothing is left to upload, so the worker's turns
  // consist of the clean-up and the idle wait.
  auto keep = [&](const std::string& vid, std::uint64_t done_at) {
    std::ofstream(rig.videos() + "/" + vid + ".mp4") << "x";
    Kept k;
    k.vid = vid;
    k.file = vid + ".mp4";
    k.size = 1;
    k.sent = 1;
    k.done_at = done_at;
    {
      auto held = app.library.items.lock();
      held->push_back(k);
    }
  };
  keep("old", kStart - 86'400 - 1);  // older than a day: goes
  keep("edge", kStart - 86'400);     // exactly a day: stays for now
  // Plain arithmetic would wrap around here: done_at + 86,400 becomes 86,389, and now - done_at
  // becomes 1,700,000,011. Either result would make the record look long expired.
  keep("far", UINT64_MAX - 10);      // a damaged stamp never expires
  rig.start();
  ASSERT_TRUE(rig.waiting());
  auto vids = [&] {
    std::vector<std::string> out;
    for (const Kept& k : app.library.items.get()) out.push_back(k.vid);
    return out;
  };
  EXPECT_EQ(vids(), (std::vector<std::string>{"edge", "far"}));
  EXPECT_FALSE(std::filesystem::exists(rig.videos() + "/old.mp4"));
  EXPECT_TRUE(std::filesystem::exists(rig.videos() + "/edge.mp4"));
  // Exactly an hour later "edge" has expired, but the clean-up is not due yet.
  rig.clock().advance(std::chrono::seconds(3600));
  ASSERT_TRUE(rig.waiting());
  EXPECT_EQ(vids(), (std::vector<std::string>{"edge", "far"}));
  // Now 3,601 s have passed since the first clean-up, which is more than an hour. The wake-up
  // gives the worker a turn in which to notice it.
  rig.clock().advance(std::chrono::seconds(1));
  app.library.wake.notify();
  EXPECT_TRUE(TestApp::wait_until([&] { return vids() == std::vector<std::string>{"far"}; }));
}

}  // namespace
}  // namespace kw::kept
