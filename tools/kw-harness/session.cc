/*
 * Turns each line of input into one action on the memory platform and one reply that carries the
 * request's id. `handle_line` sorts a line into a page call or a simulation, and the helpers below
 * reject bad fields by throwing BadRequest, which it turns into an error reply. Page calls and
 * video requests are answered later through callbacks; `pending_` counts those still owed. The
 * other simulations are answered before `handle_line` returns. At the end of input `drain` waits
 * for the count to reach zero, up to a time limit.
 */
#include "session.h"

#include <thread>

#include "core/base64.h"
#include "core/json_message.h"
#include "core/page_call.h"
#include "request_line.h"

namespace kw::harness {

namespace {

using platform::Bytes;

std::string b64(const Bytes& bytes) {
  return base64_encode(bytes);
}

// A request's field, or a clear error naming it.
struct BadRequest {
  std::string text;
};

// The result refers into `req` and lives no longer than it. A member that is present but null
// counts as found, so callers that accept null still require the name to be there.
const Json& field(const Json& req, const char* name) {
  auto it = req.find(name);
  if (it == req.end()) throw BadRequest{std::string("missing \"") + name + "\""};
  return *it;
}

std::string text_field(const Json& req, const char* name) {
  const Json& v = field(req, name);
  if (!v.is_string()) throw BadRequest{std::string("\"") + name + "\" must be a string"};
  return v.get<std::string>();
}

// The fallback stands in for an absent member only. One of the wrong type, such as "window": 5, is
// still an error.
std::string text_or(const Json& req, const char* name, const std::string& fallback) {
  return req.contains(name) ? text_field(req, name) : fallback;
}

// The on/off value of a switch simulation: "value" (or "fails"), else its one boolean member.
bool switch_value(const Json& req) {
  // A "value" that is not a boolean is passed over here, and the search below goes on with the
  // other members.
  for (const char* name : {"value", "fails"})
    if (auto it = req.find(name); it != req.end() && it->is_boolean()) return it->get<bool>();
  // {"sim":"autostart_fails","on":true} gives true, whatever the member is called. With two
  // booleans and neither of the names above, the choice would depend on member order, so that is
  // refused.
  std::optional<bool> only;
  for (const auto& [key, v] : req.items()) {
    if (!v.is_boolean()) continue;
    if (only) throw BadRequest{"more than one boolean member; use \"value\""};
    only = v.get<bool>();
  }
  if (!only) throw BadRequest{"missing \"value\": true or false"};
  return *only;
}

Bytes decode_b64(const std::string& text, const char* what) {
  auto bytes = base64_decode(text);
  if (!bytes) throw BadRequest{std::string("\"") + what + "\" is not Base64"};
  return Bytes(bytes->begin(), bytes->end());
}

}  // namespace

void Session::handle_line(const std::string& line) {
  RequestLine read = read_request_line(line);
  if (read.kind == RequestLine::Kind::kBlank) return;
  const Json& id = read.id;
  // Even an unreadable line gets an answer, with a null id if none could be read, so the sender is
  // not left waiting.
  if (read.kind == RequestLine::Kind::kInvalid) {
    reply_err(id, read.error);
    return;
  }
  JsonMessage& req = read.message;
  try {
    // An "invoke" that could not be read also counts as a page call, so `invoke` words the error.
    // The message is moved out there, while `id` refers to a separate member of `read` and stays
    // usable in the handler below.
    if (req.value.contains("invoke") || req.bad.count("invoke"))
      invoke(id, std::move(req));
    else if (!req.bad.empty())
      reply_err(id,
                "invalid JSON: \"" + req.bad.begin()->first + "\" is " + req.bad.begin()->second);
    else if (req.value.contains("sim"))
      sim(id, req.value);
    else
      reply_err(id, "unknown request: neither \"invoke\" nor \"sim\"");
  } catch (const BadRequest& e) {
    reply_err(id, e.text);
  }
}

void Session::invoke(const Json& id, JsonMessage message) {
  // Unreadable "args" do not end the request here: their error travels on in `payload_error`, so
  // the platform deals with it as part of the call. An unreadable "invoke" is caught below, where
  // the command is missing.
  for (const auto& [name, why] : message.bad)
    if (name != "args" && name != "invoke")
      throw BadRequest{"invalid JSON: \"" + name + "\" is " + why};
  platform::Invocation inv;
  inv.window = text_or(message.value, "window", "main");
  inv.url = text_or(message.value, "url", origin_ + "/garage");
  // "local:index.html" asks the platform for the address of its own page index.html; the prefix is
  // six characters long.
  if (inv.url.rfind("local:", 0) == 0) {
    inv.url = platform_.local_url(inv.url.substr(6));
    inv.local_page = true;
  }
  // Has to be read before the message is moved away in the next step.
  const bool has_args = message.value.contains("args");
  // The arguments are moved, never copied, on their way to the permission table.
  PageCall call = page_call_from(std::move(message), "invoke");
  if (!call.command) throw BadRequest{"\"invoke\" must be a string"};
  inv.command = *call.command;
  inv.payload_error = std::move(call.args_error);
  if (has_args) {
    Json& args = call.args;
    // {"$bytes_b64":"AQID"} becomes the raw bytes 1, 2, 3. This holds only when it is the sole
    // member; with a second one beside it the object is passed on as ordinary JSON.
    if (args.is_object() && args.size() == 1 && args.contains("$bytes_b64")) {
      const Json& b = args["$bytes_b64"];
      if (!b.is_string()) throw BadRequest{"\"$bytes_b64\" must be a string"};
      inv.payload = decode_b64(b.get<std::string>(), "$bytes_b64");
    } else {
      inv.payload = std::move(args);
    }
  }
  // Raised after the last check that can throw, so a rejected request leaves nothing for `drain`
  // to wait for. It comes before the call because the reply may arrive before `invoke` returns.
  ++pending_;
  // `id` is copied because the line it came from is gone when a late reply arrives. The session is
  // held by plain pointer and must outlive every open request.
  inv.respond = [this, id](platform::Reply r) {
    switch (r.kind) {
      case platform::Reply::Kind::kJson:
        // A reply given as text keeps its own field order (a scan result).
        if (r.json_text.empty())
          reply_ok(id, r.value);
        else
          reply_ok_text(id, r.json_text);
        break;
      case platform::Reply::Kind::kBytes:
        reply_bytes(id, b64(r.bytes));
        break;
      case platform::Reply::Kind::kError:
        reply_err(id, r.error);
        break;
    }
    // Lowered only after the reply is written, so a count of zero means the output is complete.
    --pending_;
  };
  platform_.invoke(std::move(inv));
}

void Session::video(const Json& id, const Json& req) {
  platform::SchemeRequest r;
  r.uri = text_field(req, "uri");
  r.method = text_or(req, "method", "GET");
  if (auto h = req.find("headers"); h != req.end()) {
    if (h->is_object()) {
      for (const auto& [name, value] : h->items()) {
        if (!value.is_string()) throw BadRequest{"header values must be strings"};
        r.headers.emplace_back(name, value.get<std::string>());
      }
    } else if (h->is_array()) {  // [[name, value], ...]: order and repeats as given
      for (const auto& pair : *h) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
          throw BadRequest{"headers must be an object or [[name, value], ...]"};
        r.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
      }
    } else {
      throw BadRequest{"headers must be an object or [[name, value], ...]"};
    }
  }
  // Decoded before the count goes up, for the same reason as in `invoke`: a bad body throws.
  if (req.contains("body_b64")) r.body = decode_b64(text_field(req, "body_b64"), "body_b64");
  ++pending_;
  platform_.scheme_request("kwvideo", std::move(r), [this, id](platform::SchemeResponse s) {
    Json headers = Json::array();
    // Written as [name, value] pairs instead of an object, so repeated names and their order
    // survive.
    for (const auto& [name, value] : s.headers) headers.push_back({name, value});
    reply_ok(id, {{"status", s.status}, {"headers", headers}, {"body_b64", b64(s.body)}});
    --pending_;
  });
}

void Session::sim(const Json& id, const Json& req) {
  const std::string name = text_field(req, "sim");
  if (name == "drives") {
    // The list is built completely before it is handed over, so one bad entry leaves the
    // platform's disks as they were.
    std::vector<platform::Disk> disks;
    const Json& list = field(req, "disks");
    if (!list.is_array()) throw BadRequest{"\"disks\" must be an array"};
    for (const auto& d : list) {
      if (!d.is_object()) throw BadRequest{"each disk must be an object"};
      platform::Disk disk;
      disk.mount = text_field(d, "mount");
      disk.name = text_or(d, "name", "");
      disk.removable = d.value("removable", false);
      disk.available = d.value("free", std::uint64_t{0});
      disks.push_back(std::move(disk));
    }
    platform_.set_disks(std::move(disks));
  } else if (name == "pick") {
    // The member is required but may be null, which sets no path at all and differs from an empty
    // string.
    const Json& path = field(req, "path");
    if (!path.is_null() && !path.is_string()) throw BadRequest{"\"path\" must be a string or null"};
    platform_.set_next_pick(path.is_null() ? std::nullopt
                                           : std::optional<std::string>(path.get<std::string>()));
  } else if (name == "tray") {
    // "item" takes precedence: if it is given, "click" is not looked at.
    if (req.contains("item")) {
      const std::string item = text_field(req, "item");
      bool found = false;
      // Separators do not count as a match, even if the id is the same.
      for (const auto& e : platform_.tray_entries())
        found = found || (e.id == item && e.kind != platform::MenuEntry::Kind::kSeparator);
      if (!found) throw BadRequest{"no tray entry \"" + item + "\""};
      platform_.tray_menu(item);
    } else {
      const std::string click = text_field(req, "click");
      platform::TrayClick c;
      if (click == "left")
        c.button = platform::MouseButton::kLeft;
      else if (click == "right")
        c.button = platform::MouseButton::kRight;
      else
        throw BadRequest{"\"click\" must be \"left\" or \"right\""};
      if (!platform_.tray_created()) throw BadRequest{"there is no tray icon"};
      // A click arrives as the press, then the release.
      c.phase = platform::ClickPhase::kDown;
      platform_.tray_click(c);
      c.phase = platform::ClickPhase::kUp;
      platform_.tray_click(c);
    }
  } else if (name == "close") {
    const std::string label = text_or(req, "window", "main");
    // Checked first, so a mistyped label gives an error reply instead of an "ok" for a request
    // that had no window.
    if (!platform_.window_record(label)) throw BadRequest{"no window \"" + label + "\""};
    platform_.request_close(label);
  } else if (name == "second_instance") {
    std::vector<std::string> args;
    if (auto a = req.find("args"); a != req.end()) {
      if (!a->is_array()) throw BadRequest{"\"args\" must be an array of strings"};
      for (const auto& v : *a) {
        if (!v.is_string()) throw BadRequest{"\"args\" must be an array of strings"};
        args.push_back(v.get<std::string>());
      }
    }
    platform_.second_instance(std::move(args), text_or(req, "cwd", "/"));
  } else if (name == "video") {
    video(id, req);
    return;  // answered by the scheme's responder
  } else if (name == "autostart_fails") {
    platform_.set_autostart_fails(switch_value(req));
  } else if (name == "notifications_fail") {
    platform_.set_notifications_fail(switch_value(req));
  } else if (name == "protection_fails") {
    platform_.set_protection_fails(switch_value(req));
  } else if (name == "protection_blocks") {
    platform_.set_protection_blocks(switch_value(req));
  } else if (name == "protection_waiters") {
    // Branches whose answer carries a value reply themselves and return; falling through would
    // send a second reply for the same id.
    reply_ok(id, platform_.protection_waiters());
    return;
  } else if (name == "state") {
    reply_ok(id, platform_.state_json());
    return;
  } else if (name == "quit") {
    // The reply goes out on the loop before the tray's Quit runs there, so it comes before the
    // exit line.
    platform_.post_and_wait([&] {
      reply_ok(id, nullptr);
      platform_.tray_menu("quit");
    });
    return;
  } else if (name == "advance") {
    if (!fake_clock_) throw BadRequest{"the clock is real; start kw-harness with --fake-clock"};
    const Json& secs = field(req, "secs");
    // The type is tested first, since reading a non-number as a double would throw something
    // `handle_line` does not catch. Fractions are fine: 0.5 moves the clock half a second.
    if (!secs.is_number() || secs.get<double>() < 0)
      throw BadRequest{"\"secs\" must be a number of seconds, not negative"};
    fake_clock_->advance(seconds(secs.get<double>()));
  } else if (name == "env") {
    // An explicit null passes no value at all, which is not the same as an empty string. Leaving
    // the member out is an error.
    const Json& value = field(req, "value");
    if (!value.is_null() && !value.is_string())
      throw BadRequest{"\"value\" must be a string or null"};
    platform_.set_env(
        text_field(req, "name"),
        value.is_null() ? std::nullopt : std::optional<std::string>(value.get<std::string>()));
  } else if (name == "installer_fails") {
    const Json& value = field(req, "value");
    if (!value.is_null() && !value.is_string())
      throw BadRequest{"\"value\" must be an error text or null"};
    platform_.set_installer_fails(
        value.is_null() ? std::nullopt : std::optional<std::string>(value.get<std::string>()));
  } else if (name == "sleepers") {
    if (!fake_clock_) throw BadRequest{"the clock is real; start kw-harness with --fake-clock"};
    reply_ok(id, fake_clock_->sleepers());
    return;
  } else {
    throw BadRequest{"unknown sim \"" + name + "\""};
  }
  // The shared answer for the branches that only change something and have not returned by now.
  reply_ok(id, nullptr);
}

void Session::drain(std::chrono::milliseconds limit) {
  // Measured on the real clock, so the limit also holds when the program runs on a fake one that
  // nobody moves any more.
  const auto end = std::chrono::steady_clock::now() + limit;
  // Gives up at the limit even if replies are still owed. Call it after the last `handle_line`,
  // since a later request would raise the count again.
  while (pending_ > 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace kw::harness
