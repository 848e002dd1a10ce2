/*
 * Judges a request by the latest phase it has reached, so the checks run backwards from connected
 * to the start. Each phase is timed from its own beginning, and a limit counts as run out when
 * exactly reached.
 */
#include "feed/connect_limits.h"

#include "feed/feed_errors.h"

namespace feed {

ConnectLimits::ConnectLimits(ConnectLimitSettings settings, Clock::time_point started)
    : settings_(settings), started_(started) {}

void ConnectLimits::tcpConnected(Clock::time_point at) {
  // Keeps the first time, so a second connection cannot extend the limit.
  if (!tcp_connected_) tcp_connected_ = at;
}

void ConnectLimits::tlsStarted(Clock::time_point at) {
  if (!tls_started_) tls_started_ = at;
}

std::optional<std::string> ConnectLimits::exceeded(Clock::time_point now) const {
  if (connected_) return std::nullopt;
  if (tls_started_) {
    if (now - *tls_started_ >= settings_.tls_handshake) {
      return tlsHandshakeTimedOut(settings_.tls_handshake);
    }
    return std::nullopt;
  }
  if (tcp_connected_) {
    if (now - *tcp_connected_ >= settings_.tcp_connect) {
      return proxyTunnelTimedOut(settings_.tcp_connect);
    }
    return std::nullopt;
  }
  if (now - started_ >= settings_.tcp_connect) return tcpConnectTimedOut(settings_.tcp_connect);
  return std::nullopt;
}

}  // namespace feed
