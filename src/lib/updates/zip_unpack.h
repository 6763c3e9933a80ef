// Unpacking a zip update package into a folder of its own, refusing any entry that could write
// outside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kw::updates {

// Why an entry name may not be unpacked: absolute ("/x", "\x"), a drive letter ("C:"), or a ".."
// part with either separator. nullopt for a name that stays inside the folder.
std::optional<std::string> unsafe_entry_reason(std::string_view name);

// Unpacks every entry of `zip` under `folder` (which must exist). The whole archive is checked
// before anything is written: an unsafe name or a link refuses the package and writes nothing.
// Backslashes in names count as separators, as they would on Windows.
Status unpack_zip(const std::vector<std::uint8_t>& zip, const std::string& folder);

// The first file of `folder`, in the order the folder lists its entries, whose extension is
// "exe" or "msi"; nullopt when there is none.
std::optional<std::string> find_installer(const std::string& folder);

}  // namespace kw::updates
