// The page bridge: every page call passes the permission table, then the event bridge or the
// command dispatcher, and gets exactly one reply.
#pragma once

#include "lib/app.h"
#include "platform/platform.h"

namespace kw {

void handle_invocation(App& app, platform::Invocation inv);

}  // namespace kw
