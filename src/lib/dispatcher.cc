#include "lib/dispatcher.h"

#include <limits>
#include <memory>

namespace kw {

const std::array<CommandSpec, 21> kCommands = {{
    {"check_update", RunMode::kTask},       {"desktop_info", RunMode::kInline},
    {"file_info", RunMode::kTask},          {"install_update", RunMode::kInline},
    {"keep_video", RunMode::kTask},         {"kept_list", RunMode::kInline},
    {"kept_open_folder", RunMode::kInline}, {"kept_prefs", RunMode::kInline},
    {"kept_remove", RunMode::kInline},      {"kept_upload_now", RunMode::kInline},
    {"load_login", RunMode::kSerial},       {"notify", RunMode::kInline},
    {"open_panel", RunMode::kTask},         {"panel_layout", RunMode::kInline},
    {"pick_and_scan", RunMode::kTask},      {"read_chunk", RunMode::kTask},
    {"save_login", RunMode::kSerial},       {"set_autostart", RunMode::kInline},
    {"set_watch", RunMode::kInline},        {"show_main", RunMode::kInline},
    {"take_pending", RunMode::kInline},
}};

// Keeps a reference to the payload but its own copy of the command name, so the payload must
// outlive this reader.
Args::Args(const platform::Payload& payload, std::string command)
    : payload_(payload), command_(std::move(command)) {}

void Args::fail(const char* name, const std::string& why) {
  throw ArgumentError("invalid argument `" + std::string(name) + "` for command `" + command_ +
                      "`: " + why);
}

const Json* Args::member(const char* name) {
  const Json* args = std::get_if<Json>(&payload_);
  if (!args) fail(name, "the payload is raw bytes, not named arguments");
  if (!args->is_object()) fail(name, "the arguments are not a JSON object");
  auto it = args->find(name);
  // An explicit null counts as absent, so optional readers give nullopt for it and required ones
  // report it missing.
  if (it == args->end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<std::string> Args::opt_text(const char* name) {
  const Json* v = member(name);
  if (!v) return std::nullopt;
  if (!v->is_string()) fail(name, "expected a string");
  return v->get<std::string>();
}

std::string Args::text(const char* name) {
  auto v = opt_text(name);
  if (!v) fail(name, "a required string is missing");
  return *v;
}

std::optional<bool> Args::opt_bool(const char* name) {
  const Json* v = member(name);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) fail(name, "expected a boolean");
  return v->get<bool>();
}

bool Args::boolean(const char* name) {
  auto v = opt_bool(name);
  if (!v) fail(name, "a required boolean is missing");
  return *v;
}

std::optional<std::uint32_t> Args::opt_u32(const char* name) {
  const Json* v = member(name);
  if (!v) return std::nullopt;
  // The JSON library stores a parsed non-negative integer as unsigned, but "-0" as a signed zero,
  // which the second test lets through. 1.0 and 1e3 are stored as floating point and refused.
  if (!v->is_number_unsigned() && !(v->is_number_integer() && v->get<std::int64_t>() == 0))
    fail(name, "expected an unsigned 32-bit integer");
  const auto n = v->get<std::uint64_t>();
  // Read as 64 bits first, so that 4294967296 is refused here and not cut down to 0 by the cast.
  if (n > std::numeric_limits<std::uint32_t>::max())
    fail(name, "expected an unsigned 32-bit integer");
  return static_cast<std::uint32_t>(n);
}

std::uint32_t Args::u32(const char* name) {
  auto v = opt_u32(name);
  if (!v) fail(name, "a required unsigned 32-bit integer is missing");
  return *v;
}

std::uint64_t Args::u64(const char* name) {
  const Json* v = member(name);
  if (!v) fail(name, "a required unsigned 64-bit integer is missing");
  if (!v->is_number_unsigned() && !(v->is_number_integer() && v->get<std::int64_t>() == 0))
    fail(name, "expected an unsigned 64-bit integer");
  return v->get<std::uint64_t>();
}

std::optional<double> Args::opt_f64(const char* name) {
  const Json* v = member(name);
  if (!v) return std::nullopt;
  // Whole numbers pass too, so 3 is read as 3.0.
  if (!v->is_number()) fail(name, "expected a number");
  return v->get<double>();
}

void CommandRegistry::add(std::string_view name, CommandBody body) {
  // Adding a name again replaces its earlier body.
  bodies_[std::string(name)] = std::move(body);
}

const CommandBody* CommandRegistry::find(std::string_view name) const {
  // The map's transparent comparison searches by string_view without building a string. The
  // returned pointer stays valid as long as the registry does, since map nodes do not move.
  auto it = bodies_.find(name);
  return it == bodies_.end() ? nullptr : &it->second;
}

const CommandRegistry& command_registry() {
  // Initialisation of a local static is thread-safe, and the registry is const afterwards, so
  // tasks and the event loop can share it without a lock.
  static const CommandRegistry registry = [] {
    CommandRegistry r;
    register_shell_commands(r);
    register_panel_commands(r);
    register_update_commands(r);
    register_intake_commands(r);
    register_library_commands(r);
    return r;
  }();
  return registry;
}

std::string no_such_command_text(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

namespace {

Reply run_body(App& app, const CommandBody& body, const platform::Invocation& inv) {
  Args args(inv.payload, inv.command);
  try {
    return body(app, args);
  } catch (const ArgumentError& e) {
    return Reply::fail(e.what());
  }
}

}  // namespace

bool dispatch_command(App& app, platform::Invocation& inv) {
  const CommandSpec* spec = nullptr;
  for (const auto& c : kCommands)
    if (c.name == inv.command) spec = &c;
  if (!spec) return false;
  const CommandBody* body = command_registry().find(spec->name);
  if (!body) return false;
  if (spec->mode == RunMode::kInline) {
    inv.respond(run_body(app, *body, inv));
    return true;
  }
  auto shared = std::make_shared<platform::Invocation>(std::move(inv));
  auto job = [&app, body, shared] { shared->respond(run_body(app, *body, *shared)); };
  if (spec->mode == RunMode::kSerial)
    app.serial_commands.run(std::move(job));
  else
    app.runtime.spawn(std::move(job));
  return true;
}

}  // namespace kw
