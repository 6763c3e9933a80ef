#include "lib/run.h"

namespace kw {

int run(platform::Platform&, const RunOptions&) { return 0; }

}  // namespace kw
