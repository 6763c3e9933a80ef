#include "kept/upload_worker.h"

namespace kw::kept {

void upload_worker(App&) {}

}  // namespace kw::kept
