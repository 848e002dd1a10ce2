#include "store/tcp_address.h"

#include <netdb.h>
#include <sys/socket.h>

#include <charconv>
#include <memory>

#include "store/store_errors.h"

namespace store {
namespace {

struct AddressListFreer {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

}  // namespace

std::expected<TcpAddress, std::string> parseTcpAddress(std::string_view address) {
  const std::size_t colon = address.rfind(':');
  std::string_view host = address.substr(0, colon);
  const std::string_view port =
      colon == std::string_view::npos ? std::string_view() : address.substr(colon + 1);

  // from_chars takes decimal digits only: no sign, no white space.
  unsigned int number = 0;
  const char* last = port.data() + port.size();
  const auto [end, status] = std::from_chars(port.data(), last, number);
  if (status != std::errc() || end != last || number == 0 || number > 65535) {
    return std::unexpected(invalidPortText(address, port));
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return TcpAddress{std::string(host), static_cast<std::uint16_t>(number)};
}

std::expected<std::vector<std::string>, std::string> resolveHost(const TcpAddress& address) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.port);
  const int status = getaddrinfo(address.host.empty() ? nullptr : address.host.c_str(),
                                 port.c_str(), &hints, &found);
  if (status != 0) return std::unexpected(unknownHostText(address.host, gai_strerror(status)));
  const std::unique_ptr<addrinfo, AddressListFreer> owner(found);

  std::vector<std::string> numeric;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    char text[NI_MAXHOST];
    if (getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0,
                    NI_NUMERICHOST) == 0) {
      numeric.emplace_back(text);
    }
  }
  if (numeric.empty()) return std::unexpected(unknownHostText(address.host, "no address"));
  return numeric;
}

}  // namespace store
