#include "lib/dispatcher.h"

namespace kw {

void register_panel_commands(CommandRegistry&) {}

}  // namespace kw
