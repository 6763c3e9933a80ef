// The page commands of the logger-card intake.
#include <algorithm>

#include "lib/dispatcher.h"
#include "lib/intake/folder_pick.h"
#include "lib/intake/logger_probe.h"
#include "lib/intake/pending_scans.h"
#include "lib/intake/read_file_range.h"
#include "lib/intake/scan_result_json.h"
#include "lib/intake/scanned_files.h"

namespace kw {
namespace {

// No single chunk read returns more than this.
constexpr std::uint64_t kMaxChunkBytes = 33'554'432;

// Two layers of failure follow: `done` fails when the job itself did, `*done` when the probe did.
// Both must pass before the value is moved out.
Reply file_info(App& app, Args& a) {
  const std::uint32_t id = a.u32("id");
  auto path = intake::lookup_scanned_file(app.state, id);
  if (!path) return Reply::fail(path.error_text());
  // The job owns its copy of the path, so it reads nothing from this frame or the registry while
  // it runs.
  auto job = app.runtime.spawn_blocking([p = std::move(*path)] { return intake::probe_logger(p); });
  auto done = await_job(job);
  if (!done) return Reply::fail(done.error_text());
  if (!*done) return Reply::fail(done->error_text());
  return Reply::json(std::move(done->value()));
}

Reply read_chunk(App& app, Args& a) {
  const std::uint32_t id = a.u32("id");
  const std::uint64_t offset = a.u64("offset");
  // A longer request is shortened, not refused: a `len` of 40,000,000 becomes 33,554,432, so the
  // page must go by the number of bytes it gets.
  const std::uint64_t len = std::min(a.u64("len"), kMaxChunkBytes);
  auto path = intake::lookup_scanned_file(app.state, id);
  if (!path) return Reply::fail(path.error_text());
  auto job = app.runtime.spawn_blocking(
      [p = std::move(*path), offset, len] { return intake::read_file_range(p, offset, len); });
  auto done = await_job(job);
  if (!done) return Reply::fail(done.error_text());
  if (!*done) return Reply::fail(done->error_text());
  return Reply::raw(std::move(done->value()));
}

Reply pick_and_scan(App& app, Args&) {
  auto result = intake::pick_and_scan(app);
  // A cancelled picker answers null, which the page can tell from a scan that found nothing: that
  // one is an object with an empty "files" array.
  if (!result) return Reply::json(nullptr);
  return Reply::ordered_json(intake::write_scan_result(*result));
}

Reply take_pending(App& app, Args&) {
  // Taking empties the queue before the reply is made, so the next call returns only scans queued
  // since.
  return Reply::ordered_json(intake::take_pending(app.state));
}

}  // namespace

void register_intake_commands(CommandRegistry& r) {
  r.add("file_info", file_info);
  r.add("read_chunk", read_chunk);
  r.add("pick_and_scan", pick_and_scan);
  r.add("take_pending", take_pending);
}

}  // namespace kw
