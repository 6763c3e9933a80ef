#include "kept/upload_status.h"

#include "kept/change_notice.h"

namespace kw::kept {

namespace {

void announce(App& app) {
  app.platform.emit("*", "kept-changed", snapshot(app));
}

}  // namespace

void set_upload_status(App& app, std::optional<std::string> active, std::optional<double> mbps,
                       std::string note) {
  app.library.status.set(UploadStatus{std::move(active), mbps, std::move(note)});
  announce(app);
}

void set_retry_status(App& app, std::string note) {
  // Read and written under two holds of the lock; nothing but the worker writes the status.
  const std::optional<double> mbps = app.library.status.get().mbps;
  app.library.status.set(UploadStatus{std::nullopt, mbps, std::move(note)});
  announce(app);
}

}  // namespace kw::kept
