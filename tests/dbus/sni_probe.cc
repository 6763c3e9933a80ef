// Runs the tray with the program's nine menu entries on its own GLib loop and reports, one JSON
// line each, what reaches it: {"ready":BUS_NAME}, {"click":BUTTON}, {"menu":ID,"checked":…}.
// Lines on standard input drive it: {"set_text":[ID,TEXT]}, {"checked":ID}, {"quit":true}.
#include <gio/gio.h>

#include <cstdio>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/gtk/tray_sni.h"

using kw::platform::MenuEntry;
using nlohmann::json;

namespace {

// std::endl flushes after each line, so a program reading this output through a pipe sees a report
// at once.
void say(const json& j) {
  std::cout << j.dump() << std::endl;
}

const char* button_name(kw::platform::MouseButton b) {
  switch (b) {
    case kw::platform::MouseButton::kLeft:
      return "left";
    case kw::platform::MouseButton::kRight:
      return "right";
    default:
      return "middle";
  }
}

// Globals because the GLib callback and the capture-free lambdas below have no other way to reach
// them. The tray pointer refers to a local of main, so it holds only while main runs.
kw::gtk_platform::SniTray* tray = nullptr;
GMainLoop* loop = nullptr;

// End of input or a read error stops the loop just as "quit" does; returning FALSE also removes
// the watch. The line GLib hands back belongs to this function and is freed once parsed.
gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(loop);
    return FALSE;
  }
  // With exceptions off, malformed text gives a discarded value that contains no key, so such a
  // line is skipped without a reply.
  json cmd = json::parse(std::string(line, length), nullptr, false);
  g_free(line);
  if (cmd.contains("set_text")) {
    auto done = tray->set_text(cmd["set_text"][0], cmd["set_text"][1]);
    // Null reports success; a string is the error text.
    say({{"set_text", done.ok() ? json(nullptr) : json(done.error_text())}});
  } else if (cmd.contains("checked")) {
    auto c = tray->is_checked(cmd["checked"]);
    say({{"checked", c.ok() ? json(*c) : json(c.error_text())}});
  } else if (cmd.contains("quit")) {
    g_main_loop_quit(loop);
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  loop = g_main_loop_new(nullptr, FALSE);
  kw::gtk_platform::SniTray sni;
  tray = &sni;
  const bool watch_checked = !(argc > 1 && std::string(argv[1]) == "--watch-off");

  kw::platform::TraySpec spec;
  spec.id = "tray";
  spec.tooltip = "KestrelWing";
  spec.icon.width = 2;
  spec.icon.height = 1;
  // Two pixels of four bytes, all eight values different, so a swapped channel or pixel shows up
  // in what the tray publishes.
  spec.icon.rgba = {0x11, 0x22, 0x33, 0xff, 0xaa, 0xbb, 0xcc, 0x80};
  using K = MenuEntry::Kind;
  spec.menu = {
      {K::kPlain, "open", "Open KestrelWing", false},
      {K::kPlain, "import", "Import from drive or folder\u2026", false},
      {K::kPlain, "uploads", "No videos waiting to upload", false},
      {K::kSeparator, "", "", false},
      {K::kCheck, "watch", "Watch for logger cards", watch_checked},
      {K::kCheck, "autostart", "Start with Windows", false},
      {K::kPlain, "update", "Check for updates", false},
      {K::kSeparator, "", "", false},
      {K::kPlain, "quit", "Quit", false},
  };
  spec.on_menu = [](const std::string& id) {
    auto c = tray->is_checked(id);
    // An entry for which is_checked gives an error is reported with null instead of true or false.
    say({{"menu", id}, {"checked", c.ok() ? json(*c) : json(nullptr)}});
  };
  spec.on_click = [](const kw::platform::TrayClick& c) {
    say({{"click", button_name(c.button)}, {"up", c.phase == kw::platform::ClickPhase::kUp}});
  };
  auto created = sni.create_tray(std::move(spec));
  if (!created) {
    say({{"error", created.error_text()}});
    return 1;
  }
  GIOChannel* in = g_io_channel_unix_new(0);
  // G_IO_HUP wakes the handler when the writer closes its end, so the probe does not outlive its
  // driver.
  g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP), on_stdin, nullptr);
  // Looks every 5 ms until the menu is ready, reports the bus name once, then removes itself.
  g_timeout_add(
      5,
      [](gpointer) -> gboolean {
        if (!tray->menu_ready()) return G_SOURCE_CONTINUE;
        say({{"ready", tray->bus_name()}});
        return G_SOURCE_REMOVE;
      },
      nullptr);
  g_main_loop_run(loop);
  return 0;
}
