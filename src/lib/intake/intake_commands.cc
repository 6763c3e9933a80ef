#include "lib/dispatcher.h"

namespace kw {

void register_intake_commands(CommandRegistry&) {}

}  // namespace kw
