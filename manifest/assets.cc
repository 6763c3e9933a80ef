/*
 * Holds no pages: lookups give nullptr, the hash is empty.
 */
#include "manifest/assets.h"

namespace kw {

const Asset* find_asset(std::string_view) { return nullptr; }
std::string_view loader_script_hash() { return {}; }

}  // namespace kw
