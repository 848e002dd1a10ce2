// The server's TCP address as the connection string gives it, and the numeric
// addresses that its host stands for.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace store {

struct TcpAddress {
  std::string host;
  std::uint16_t port = 0;
};

// Splits "host:port" at its last colon; a host in square brackets ("[::1]")
// loses them. The port must be decimal digits naming 1 to 65535: an empty or
// other port is an error, and no default port takes its place.
std::expected<TcpAddress, std::string> parseTcpAddress(std::string_view address);

// The numeric addresses of the host, in the resolver's order. An empty host
// names this machine. Handing the client library only numeric addresses keeps
// it from reading a host as a socket path, a list of servers, a connection
// string or a plugin URL.
std::expected<std::vector<std::string>, std::string> resolveHost(const TcpAddress& address);

}  // namespace store
