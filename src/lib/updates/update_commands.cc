#include "lib/dispatcher.h"

namespace kw {

void register_update_commands(CommandRegistry&) {}

}  // namespace kw
