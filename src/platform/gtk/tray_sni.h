// The tray icon as a StatusNotifierItem of our own over GDBus, with its menu exported through
// libdbusmenu-glib. Debian's AppIndicator library has no Activate, so a left click would only
// open the menu; speaking the protocol directly lets a left click show the main window while the
// host opens the menu on a right click.
//
// The item registers with org.kde.StatusNotifierWatcher, and again whenever a watcher appears
// (the panel restarts, or starts after us). With no watcher the item simply waits unseen.
//
// Menu entries carry the property "x-kestrelwing-id" with the entry's id, so a host ignores it
// and a test finds the entries by it. Everything here runs on the event-loop thread.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace kw::gtk_platform {

class SniTray final : public platform::Tray {
 public:
  // `item_id` is the item's Id (stable across runs), `title` its Title.
  explicit SniTray(std::string item_id = "kestrelwing", std::string title = "KestrelWing");
  ~SniTray() override;
  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;

  Status create_tray(platform::TraySpec spec) override;
  Result<bool> is_checked(const std::string& entry_id) override;
  Status set_text(const std::string& entry_id, const std::string& text) override;

  // The bus name the item is reachable under; empty before create_tray.
  std::string bus_name() const;
  // True once the menu is exported; the item registers with a watcher only from then on.
  bool menu_ready() const;

  static constexpr const char* kItemPath = "/StatusNotifierItem";
  static constexpr const char* kMenuPath = "/MenuBar";

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ARGB32 in network byte order, as StatusNotifierItem pixmaps carry it, from RGBA pixels.
std::vector<std::uint8_t> rgba_to_argb32_be(const std::vector<std::uint8_t>& rgba);

// A menu label with its underscores doubled, since dbusmenu reads a single one as an access key.
std::string dbusmenu_label(const std::string& text);

}  // namespace kw::gtk_platform
