#include "lib/dispatcher.h"

namespace kw {

void register_shell_commands(CommandRegistry&) {}

}  // namespace kw
