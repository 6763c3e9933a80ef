// The background upload worker.
#pragma once

#include "lib/app.h"

namespace kw::kept {

// The task body; runs until the process ends.
void upload_worker(App& app);

}  // namespace kw::kept
