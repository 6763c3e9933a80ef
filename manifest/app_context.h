// The application's fixed configuration, built once at start and read-only afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "manifest/permissions.h"
#include "platform/platform.h"

namespace kw {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
};

struct Identity {
  std::string product_name;  // "KestrelWing"
  std::string identifier;    // the service domain reversed, then "desktop"
  std::string version_text;  // "0.1.2"
  Version version;
  std::string description;  // "KestrelWing for Windows"
  std::string authors;      // empty
  std::string short_name;   // "kestrelwing"
};

struct WindowDeclaration {
  std::string label;  // "main"
  std::string page;   // "/index.html", one of the program's own pages
  std::string title;
  double width = 1440, height = 900;
  double min_width = 900, min_height = 600;
  bool visible = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, shadow = true, focus = true;
  bool fullscreen = false, maximized = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool skip_taskbar = false, content_protected = false;
  bool drag_drop = true, incognito = false, zoom_hotkeys = false, browser_accelerator_keys = true;
  bool use_https_scheme = false, javascript = true;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // the origin + "/desktop/latest.json"
  std::string pubkey;                  // Base64 of a minisign public-key file (152 characters)
  std::string install_mode;            // "passive"
};

struct AppContext {
  std::string service_origin;  // "https://host", no trailing "/"
  Identity identity;
  WindowDeclaration main_window;
  UpdaterConfig updater;
  PermissionTable permissions;
  // The application icon for windows without their own and for the tray. The context cannot see
  // the platform, so build_app_context leaves it empty and `run` fills it from
  // platform.desktop().app_icon() before the context is handed to the App.
  std::optional<platform::Icon> default_icon;
};

// What a test build or the harness may replace; the release build passes nothing.
struct ContextOverrides {
  std::optional<std::string> service_origin;
  std::optional<std::string> updater_pubkey;
};

Result<AppContext> build_app_context(const ContextOverrides& overrides);

// The identifier of the reverse-domain form, from a service origin:
// "https://kestrelwing.app" gives "app.kestrelwing.desktop".
std::string identifier_for(const UrlPattern& origin);
// The build's identifier (what the context holds), for the platform before the context exists.
std::string build_identifier();

}  // namespace kw
