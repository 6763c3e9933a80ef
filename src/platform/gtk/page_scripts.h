// The scripts injected at document start into the top frame of every page.
#pragma once

#include <string>
#include <vector>

namespace kw::gtk_platform {

// The isolated script world that holds the message handler; pages cannot reach into it.
inline constexpr const char* kBridgeWorld = "kestrelwing";
inline constexpr const char* kBridgeHandler = "kestrelwing";
// The scheme through which byte replies reach the page as an ArrayBuffer.
inline constexpr const char* kBytesScheme = "kwbridge";

// The page's own API object, window.KestrelWing, in the page's world.
std::string page_api_script();

// The relay in the isolated world: it reads the page's location itself and passes each call to
// the handler with it. Pages whose origin is one of `video_origins` are told `video_base`, the
// loopback address under which kept videos play.
std::string bridge_world_script(const std::vector<std::string>& video_origins,
                                const std::string& video_base);

// The body that hands one event (a JSON text {"event","payload"} in the argument "d") to the
// page, run in the isolated world.
const char* event_delivery_body();

}  // namespace kw::gtk_platform
