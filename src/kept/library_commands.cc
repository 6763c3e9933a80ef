// The page commands of the kept-video library: keeping a video, listing the library, the upload
// preferences, removing a video, uploading now and opening the Videos folder.
#include <algorithm>

#include "core/private_dirs.h"
#include "core/text.h"
#include "kept/change_notice.h"
#include "kept/keep_job.h"
#include "kept/library_file.h"
#include "kept/library_ops.h"
#include "kept/library_paths.h"
#include "lib/dispatcher.h"
#include "lib/intake/scanned_files.h"

namespace kw {

namespace {

constexpr std::uint32_t kKeepDaysCap = 3650;

// After a change of the preferences or the upload-now flag. The reply shows the library as the
// change left it: it is taken before the worker is woken, which may clear the upload-now flag at
// once when nothing waits.
Reply saved_and_announced(App& app) {
  kept::save_library(app);
  kept::notify_changed(app);
  Json reply = kept::snapshot(app);
  app.library.wake.notify();
  return Reply::json(std::move(reply));
}

}  // namespace

void register_library_commands(CommandRegistry& r) {
  r.add("keep_video", [](App& app, Args& a) {
    const auto id = a.u32("id");
    const auto vid = a.text("vid");
    const auto sid = a.text("sid");
    const auto token = a.text("token");
    auto source = intake::lookup_scanned_file(app.state, id);
    if (!source) return Reply::fail(source.error_text());
    auto job = app.runtime.spawn_blocking([&app, path = *source, vid, sid, token] {
      return kept::copy_into_library(app, path, vid, sid, token);
    });
    Result<Status> kept = await_job(job);
    if (!kept) return Reply::fail(kept.error_text());
    if (!*kept) return Reply::fail(kept->error_text());
    return Reply::json(nullptr);
  });

  r.add("kept_list", [](App& app, Args&) { return Reply::json(kept::snapshot(app)); });

  r.add("kept_prefs", [](App& app, Args& a) {
    const auto auto_upload = a.opt_bool("auto");
    const auto keep_days = a.opt_u32("keepDays");
    const auto paused = a.opt_bool("paused");
    {
      auto prefs = app.library.prefs.lock();
      if (auto_upload) prefs->auto_upload = *auto_upload;
      if (keep_days) prefs->keep_days = std::min(*keep_days, kKeepDaysCap);
      if (paused) {
        prefs->paused = *paused;
        if (*paused) app.library.force = false;
      }
    }
    return saved_and_announced(app);
  });

  r.add("kept_remove", [](App& app, Args& a) {
    const auto vid = a.text("vid");
    kept::kept_remove(app, vid);
    return Reply::json(nullptr);
  });

  r.add("kept_upload_now", [](App& app, Args&) {
    {
      auto prefs = app.library.prefs.lock();
      prefs->paused = false;
    }
    app.library.force = true;
    return saved_and_announced(app);
  });

  r.add("kept_open_folder", [](App& app, Args&) {
    const auto folder = kept::videos_dir(app);
    if (!folder) return Reply::fail("No folder");
    if (auto made = create_private_dirs(*folder); !made) return Reply::fail(made.error_text());
    const Status opened = app.platform.desktop().open_folder(*folder);
    if (!opened) return Reply::fail(opened.error_text());
    return Reply::json(nullptr);
  });
}

}  // namespace kw
