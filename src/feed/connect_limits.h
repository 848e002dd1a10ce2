// Which connect limit a request has run out of, told from the events of its
// set-up. libcurl's own connect timeout covers name lookup, TCP, the proxy
// tunnel and TLS as one; the feed's limits tell them apart.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "feed/feed_client.h"

namespace feed {

// One request's set-up. Times come from the caller, so that the decisions can
// be tested with any sequence of events.
class ConnectLimits {
 public:
  using Clock = std::chrono::steady_clock;

  ConnectLimits(ConnectLimitSettings settings, Clock::time_point started);

  // The events of the set-up. TCP is up once a socket of the request has a
  // peer; the feed's TLS starts once the TCP connection (and the proxy
  // tunnel) is up.
  void tcpConnected(Clock::time_point at);
  void tlsStarted(Clock::time_point at);
  // TCP, the proxy tunnel and TLS are all up: no limit applies any more.
  void connected() { connected_ = true; }

  bool tcpIsUp() const { return tcp_connected_.has_value() || tls_started_.has_value(); }
  bool isConnected() const { return connected_; }

  // The cause, once a limit has run out by `now`:
  //   name lookup and TCP connect          the TCP limit, from the start
  //   an https proxy's TLS handshake and
  //   the proxy's answer to CONNECT        a limit of the TCP limit's size, from TCP up
  //   the TLS handshake                    the TLS limit, from its start
  std::optional<std::string> exceeded(Clock::time_point now) const;

 private:
  ConnectLimitSettings settings_;
  Clock::time_point started_;
  std::optional<Clock::time_point> tcp_connected_;
  std::optional<Clock::time_point> tls_started_;
  bool connected_ = false;
};

}  // namespace feed
