/*
 * Checks event names byte by byte against fixed ASCII ranges, so the locale plays no part and
 * non-ASCII UTF-8 is refused.
 */
#include "lib/event_names.h"

#include <string>

namespace kw {

Status check_event_name(std::string_view name) {
  bool ok = !name.empty();
  for (char c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '-' && c != '/' && c != ':' && c != '_') ok = false;
  }
  if (ok) return {};
  return Error{
      "Event names must be non-empty and hold only letters, digits, '-', '/', ':' and '_'"};
}

}  // namespace kw
