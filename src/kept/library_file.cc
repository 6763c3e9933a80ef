#include "kept/library_file.h"

namespace kw::kept {

void load_library(App&) {}
void save_library(App&) {}

}  // namespace kw::kept
