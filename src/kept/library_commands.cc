#include "lib/dispatcher.h"

namespace kw {

void register_library_commands(CommandRegistry&) {}

}  // namespace kw
