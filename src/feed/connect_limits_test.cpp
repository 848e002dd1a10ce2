/*
 * Plays set-up events at made-up times into ConnectLimits and checks which cause it names, without
 * sleeping or a network. The first test uses a fresh object and the default settings for each
 * case; the second takes one object with its own settings through all the phases.
 */
#include "feed/connect_limits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace feed {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

enum class Event { kTcpConnected, kTlsStarted, kConnected };

struct TimedEvent {
  seconds at;
  Event event;
};

struct LimitCase {
  const char* name;
  std::vector<TimedEvent> events;
  milliseconds checked_at;
  std::string cause;  // empty: no limit has run out
};

// The cases sit on both sides of each limit. With TCP up at 29 s, the tunnel has used 2 s at 31 s,
// which is fine, and 30 s at 59 s, which is too long. TLS started at 2 s runs out at 12 s, not at
// 11.999 s.
TEST(ConnectLimitsTest, TellsWhichLimitRanOut) {
  const std::string tcp = "TCP connect timed out after 30 s";
  const std::string tunnel = "proxy CONNECT timed out after 30 s";
  const std::string tls = "TLS handshake timed out after 10 s";
  const LimitCase cases[] = {
      {"lookup or TCP within the limit", {}, milliseconds(29'999), ""},
      {"lookup or TCP at the limit", {}, seconds(30), tcp},
      {"TCP up just in time", {{seconds(29), Event::kTcpConnected}}, seconds(31), ""},
      {"proxy silent after CONNECT", {{seconds(1), Event::kTcpConnected}}, seconds(31), tunnel},
      {"proxy silent, TCP up late", {{seconds(29), Event::kTcpConnected}}, seconds(59), tunnel},
      {"proxy answers in time",
       {{seconds(1), Event::kTcpConnected}, {seconds(30), Event::kTlsStarted}}, seconds(31), ""},
      {"TLS within its limit",
       {{seconds(1), Event::kTcpConnected}, {seconds(2), Event::kTlsStarted}},
       milliseconds(11'999), ""},
      {"TLS at its limit",
       {{seconds(1), Event::kTcpConnected}, {seconds(2), Event::kTlsStarted}}, seconds(12), tls},
      {"TLS started with TCP unseen", {{seconds(25), Event::kTlsStarted}}, seconds(34), ""},
      {"TLS started with TCP unseen, then stalled", {{seconds(25), Event::kTlsStarted}},
       seconds(35), tls},
      {"connected: no limit any more",
       {{seconds(1), Event::kTcpConnected}, {seconds(2), Event::kTlsStarted},
        {seconds(3), Event::kConnected}},
       seconds(3600), ""},
      {"a reused connection is up at once", {{seconds(0), Event::kConnected}}, seconds(3600), ""},
      {"a second TCP connection restarts nothing",
       {{seconds(1), Event::kTcpConnected}, {seconds(20), Event::kTcpConnected}}, seconds(31),
       tunnel},
  };
  // Any starting point will do, as only differences between times are compared.
  const ConnectLimits::Clock::time_point start;
  for (const LimitCase& test : cases) {
    ConnectLimits limits(ConnectLimitSettings{}, start);
    for (const TimedEvent& event : test.events) {
      switch (event.event) {
        case Event::kTcpConnected: limits.tcpConnected(start + event.at); break;
        case Event::kTlsStarted: limits.tlsStarted(start + event.at); break;
        case Event::kConnected: limits.connected(); break;
      }
    }
    // An absent cause becomes empty text, matching the cases that expect no limit to have run out.
    EXPECT_EQ(limits.exceeded(start + test.checked_at).value_or(""), test.cause) << test.name;
  }
}

TEST(ConnectLimitsTest, NamesTheLimitsItWasGiven) {
  const ConnectLimits::Clock::time_point start;
  ConnectLimits limits({.tcp_connect = seconds(2), .tls_handshake = seconds(1)}, start);
  EXPECT_EQ(limits.exceeded(start + seconds(2)), "TCP connect timed out after 2 s");
  // A cause already reported is not remembered: this event moves the same object to the tunnel
  // phase, which runs out at 1 + 2 = 3 s.
  limits.tcpConnected(start + seconds(1));
  EXPECT_EQ(limits.exceeded(start + seconds(3)), "proxy CONNECT timed out after 2 s");
  // TLS now counts from 3 s with its own limit of 1 s, so it runs out at 4 s.
  limits.tlsStarted(start + seconds(3));
  EXPECT_EQ(limits.exceeded(start + seconds(4)), "TLS handshake timed out after 1 s");
}

}  // namespace
}  // namespace feed
