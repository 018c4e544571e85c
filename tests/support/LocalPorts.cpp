/*
 * Lets the kernel pick a loopback port, then closes the socket, so the number is free but not
 * reserved for the caller.
 */
#include "LocalPorts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace zorvtest {

int FreePortWithoutListener() {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // Port 0 from the zeroed address asks bind for an unused port; getsockname then writes the
  // chosen one back into address.
  const bool bound = socket >= 0 && ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                     ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  if (socket >= 0) ::close(socket);
  if (!bound) throw std::runtime_error("no free port");
  return ntohs(address.sin_port);
}

std::string URLWithoutListener() { return "http://127.0.0.1:" + std::to_string(FreePortWithoutListener()) + "/"; }

}  // namespace zorvtest
