/*
 * Finds one of this process's own TCP connections by local port, peer address and peer port, and
 * breaks it without help from the code that owns it. cut_connection walks the descriptors under
 * /proc/self/fd, compares both ends of each socket through port_of and addr_of, and stops at the
 * first match.
 */
#include "connection_cut.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace kw::service {

namespace {

int port_of(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  // Equals no real port, so sockets of other families, such as Unix ones, drop out.
  return -1;
}

std::string addr_of(const sockaddr_storage& a) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (a.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, text, sizeof text);
  else if (a.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, text, sizeof text);
  return text;
}

}  // namespace

bool cut_connection(int local_port, const std::string& peer_addr, int peer_port) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return false;
  bool found = false;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const int fd = std::atoi(e->d_name);
    sockaddr_storage local{}, peer{};
    socklen_t local_len = sizeof local, peer_len = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) continue;
    // Fails for listening sockets, which have no peer.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
    if (port_of(local) != local_port || port_of(peer) != peer_port) continue;
    if (addr_of(peer) != peer_addr) continue;
    // A reset rather than an orderly close, as a broken link would look to the client.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::shutdown(fd, SHUT_RDWR);
    // The descriptor is not closed here; that stays with its owner.
    found = true;
    break;
  }
  ::closedir(dir);
  return found;
}

}  // namespace kw::service
