// Cutting a client's connection from inside a request handler, which the HTTP library has no
// call for: the handler knows the peer's address and port, and the socket is found by them.
#pragma once

#include <string>

namespace kw::service {

// Shuts down the socket whose local port is `local_port` and whose peer is `peer_addr`:
// `peer_port`. Returns whether one was found.
bool cut_connection(int local_port, const std::string& peer_addr, int peer_port);

}  // namespace kw::service
