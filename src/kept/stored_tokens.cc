#include "kept/stored_tokens.h"

#include <optional>
#include <string>
#include <vector>

#include "kept/change_notice.h"
#include "kept/library_file.h"
#include "kept/token_seal.h"

namespace kw::kept {

namespace {

// One record's stored token, taken out of the list, and what came of it.
struct Opening {
  enum class Kind { kOpen, kProtect, kMissing };
  Kind kind = Kind::kOpen;
  std::string vid;
  std::string stored;                 // as the record held it when it was taken out
  std::optional<std::string> result;  // the plain token (kOpen) or the protected one (kProtect)
};

std::vector<Opening> take_work(App& app) {
  std::vector<Opening> work;
  auto items = app.library.items.lock();
  for (const Kept& k : *items) {
    if (is_sealed_token(k.stored_token)) {
      if (k.token.empty()) work.push_back({Opening::Kind::kOpen, k.vid, k.stored_token, {}});
    } else if (!k.stored_token.empty()) {
      work.push_back({Opening::Kind::kProtect, k.vid, k.stored_token, {}});
    } else if (k.token.empty() && !k.done_at) {
      work.push_back({Opening::Kind::kMissing, k.vid, k.stored_token, {}});
    }
  }
  return work;
}

// Applies one result to the record it came from; one replaced or removed meanwhile is left alone.
// Gives whether the record changed, and sets `opened` when it can now be uploaded.
bool apply(Kept& k, const Opening& o, bool& opened) {
  switch (o.kind) {
    case Opening::Kind::kOpen:
      if (o.result) {
        k.token = *o.result;
        // The note of a start at which the token could not be read has had its day.
        if (k.error == kTokenUnreadableNote) k.error.reset();
        opened = opened || !k.done_at;
        return true;
      }
      // The keyring not open, or the file taken to another user or computer: the video stays
      // listed and says why it cannot upload; its token stays as it was stored, through every
      // save, for the next start to try again.
      [[fallthrough]];
    case Opening::Kind::kMissing:
      if (k.error == kTokenUnreadableNote) return false;
      k.error = kTokenUnreadableNote;
      return true;
    case Opening::Kind::kProtect:
      // Not protected now: the file keeps it as it already stood, and the next start tries again.
      if (!o.result) return false;
      k.stored_token = *o.result;
      return true;
  }
  return false;
}

}  // namespace

void open_stored_tokens(App& app) {
  std::vector<Opening> work = take_work(app);
  if (work.empty()) return;
  platform::Desktop& desktop = app.platform.desktop();
  for (Opening& o : work) {
    if (o.kind == Opening::Kind::kOpen) o.result = unseal_token(desktop, o.stored);
    if (o.kind == Opening::Kind::kProtect) o.result = seal_token(desktop, o.stored);
  }
  bool changed = false, opened = false;
  {
    auto items = app.library.items.lock();
    for (const Opening& o : work)
      for (Kept& k : *items)
        if (k.vid == o.vid && k.stored_token == o.stored) changed = apply(k, o, opened) || changed;
  }
  if (!changed) return;
  save_library(app);
  notify_changed(app);
  if (opened) app.library.wake.notify();
}

}  // namespace kw::kept
