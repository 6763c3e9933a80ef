#include "lib/bridge.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "lib/dispatcher.h"
#include "lib/event_names.h"
#include "manifest/permissions.h"

namespace kw {

namespace {

// Listener ids are handed out for the page's own bookkeeping; the program keeps no listener
// list, since the platform delivers every event to the pages and they filter it themselves.
std::atomic<std::uint64_t> next_listener_id{1};

std::string checked_event(Args& a) {
  auto name = a.text("event");
  if (auto ok = check_event_name(name); !ok) throw ArgumentError(ok.error_text());
  return name;
}

Json member_or_null(const platform::Payload& payload, const char* name) {
  const Json* args = std::get_if<Json>(&payload);
  if (!args || !args->is_object()) return nullptr;
  auto it = args->find(name);
  return it == args->end() ? Json(nullptr) : *it;
}

// The four commands of the page event bridge; nullopt for any other key.
std::optional<Reply> event_bridge(App& app, const platform::Invocation& inv) {
  const std::string_view key = inv.command;
  if (key != kEventListen && key != kEventUnlisten && key != kEventEmit && key != kEventEmitTo)
    return std::nullopt;
  Args a(inv.payload, inv.command);
  try {
    if (key == kEventListen) {
      checked_event(a);
      return Reply::json(next_listener_id.fetch_add(1));
    }
    if (key == kEventUnlisten) {
      checked_event(a);
      (void)a.u64("eventId");
      return Reply::json(nullptr);
    }
    if (key == kEventEmit) {
      const auto event = checked_event(a);
      app.platform.emit("*", event, member_or_null(inv.payload, "payload"));
      return Reply::json(nullptr);
    }
    const auto target = a.text("target");
    const auto event = checked_event(a);
    app.platform.emit(target, event, member_or_null(inv.payload, "payload"));
    return Reply::json(nullptr);
  } catch (const ArgumentError& e) {
    return Reply::fail(e.what());
  }
}

}  // namespace

void handle_invocation(App& app, platform::Invocation inv) {
  const PageCaller caller{inv.window, inv.url, inv.local_page};
  if (auto allowed = check_permission(app.context.permissions, inv.command, caller); !allowed) {
    inv.respond(Reply::fail(allowed.error_text()));
    return;
  }
  if (!inv.payload_error.empty()) {
    inv.respond(Reply::fail(inv.payload_error));
    return;
  }
  if (auto reply = event_bridge(app, inv)) {
    inv.respond(std::move(*reply));
    return;
  }
  // A body that fails by an exception still owes the page its one reply.
  bool handled = false;
  try {
    handled = dispatch_command(app, inv);
  } catch (const std::exception& e) {
    inv.respond(Reply::fail(std::string("The command failed: ") + e.what()));
    return;
  }
  if (!handled) inv.respond(Reply::fail(no_such_command_text(inv.command)));
}

}  // namespace kw
