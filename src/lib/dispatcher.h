// The command dispatcher: the program's 21 page commands, run inline on the event-loop thread
// or as tasks on the run time. Each module registers the bodies it owns; a command whose body is
// not registered is not handled, and the bridge answers that no such command exists.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "lib/app.h"
#include "platform/platform.h"

namespace kw {

using platform::Json;
using platform::Reply;

// kInline: on the event-loop thread; kTask: a task of its own; kSerial: a task, one command of
// this mode at a time in the order of the calls (the login file's commands, which wait on the
// data protection and must not overtake one another).
enum class RunMode { kInline, kTask, kSerial };

struct CommandSpec {
  std::string_view name;
  RunMode mode;
};

extern const std::array<CommandSpec, 21> kCommands;

// Thrown by Args when a page argument cannot be read; the dispatcher turns it into the bridge's
// argument error before the body has changed anything. Bodies read every argument first.
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads named page arguments by the bridge's rules: missing or null is absent, extra members are
// ignored, integers take no fraction or exponent, unsigned types take no negative number.
class Args {
 public:
  Args(const platform::Payload& payload, std::string command);

  std::string text(const char* name);
  std::optional<std::string> opt_text(const char* name);
  bool boolean(const char* name);
  std::optional<bool> opt_bool(const char* name);
  std::uint32_t u32(const char* name);
  std::optional<std::uint32_t> opt_u32(const char* name);
  std::uint64_t u64(const char* name);
  std::optional<double> opt_f64(const char* name);

 private:
  const Json* member(const char* name);  // nullptr when absent
  [[noreturn]] void fail(const char* name, const std::string& why);

  const platform::Payload& payload_;
  std::string command_;
};

using CommandBody = std::function<Reply(App&, Args&)>;

class CommandRegistry {
 public:
  // `name` must be one of kCommands.
  void add(std::string_view name, CommandBody body);
  const CommandBody* find(std::string_view name) const;

 private:
  std::map<std::string, CommandBody, std::less<>> bodies_;
};

// Each module's registration of the bodies it owns.
void register_shell_commands(CommandRegistry& r);    // lib: notify, show_main, desktop_info, ...
void register_panel_commands(CommandRegistry& r);    // lib: open_panel, panel_layout
void register_update_commands(CommandRegistry& r);   // lib/updates: check_update, install_update
void register_intake_commands(CommandRegistry& r);   // lib/intake
void register_library_commands(CommandRegistry& r);  // kept

const CommandRegistry& command_registry();

// Handles one invocation that passed the permission table. False: not a command of the program
// (the invocation is left unanswered for the bridge to answer).
bool dispatch_command(App& app, platform::Invocation& inv);

// The bridge's own texts.
std::string no_such_command_text(std::string_view name);

}  // namespace kw
