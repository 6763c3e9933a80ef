// Panel windows: further web-view windows of the service's pages below "/s/", labelled "panel-"
// followed by the panel's name. The shell's window table is the only record of open panels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app.h"
#include "platform/platform.h"

namespace kw {

inline constexpr std::string_view kPanelPrefix = "panel-";

// 1 to 24 ASCII letters, digits or "-".
bool valid_panel_name(std::string_view name);

// At least "/s/", and neither ".." nor "//" anywhere.
bool valid_panel_path(std::string_view path);

// The panel's URL below the service origin, or nullopt when the two do not form a URL whose path
// stays as given. Blanks and the other characters that URL syntax percent-encodes are encoded.
std::optional<std::string> panel_url(std::string_view origin, std::string_view path);

// A page's coordinate as a window position or size: the fraction dropped, clamped to the type's
// range, NaN as 0.
std::int32_t panel_coordinate(double v);
std::uint32_t panel_extent(double v);
// A page's width or height as the logical size of a new window: 0 up to the largest unsigned
// 32-bit number, the fraction kept, NaN as 0.
double panel_logical_extent(double v);

// The placement of one open panel ({"fullscreen","h","name","w","x","y"}), or nullopt for a
// window that is no panel or whose position or size cannot be read. [loop]
std::optional<platform::Json> panel_geometry(platform::Windows& windows, const std::string& label);

}  // namespace kw
