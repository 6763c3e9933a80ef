// The window-state file's reader: any text gives the states it holds or none, and those states
// written back read the same, also when the file nests deep.
#include <cstddef>
#include <cstdint>
#include <string>

#include "deep_input.h"
#include "fuzz_check.h"
#include "lib/window_state.h"

namespace {

void check(const std::string& text) {
  const kw::WindowStates states = kw::parse_window_states(text);
  KW_FUZZ_CHECK(kw::parse_window_states(kw::write_window_states(states)) == states);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kw::fuzz::check_as_is_and_deep(data, size, check);
}
