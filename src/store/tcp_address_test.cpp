#include "store/tcp_address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "store/store_errors.h"

namespace store {
namespace {

struct AddressCase {
  std::string address;
  std::string host;  // empty with port 0: the address is refused
  unsigned int port;
};

TEST(TcpAddressTest, SplitsAtTheLastColonAndTakesOnlyADecimalPort) {
  const std::vector<AddressCase> cases = {
      {"127.0.0.1:3306", "127.0.0.1", 3306},
      {"db.example:1", "db.example", 1},
      {":3306", "", 3306},
      {"[::1]:3306", "::1", 3306},
      {"::1:3306", "::1", 3306},
      {"h:03306", "h", 3306},
      {"h:65535", "h", 65535},
      {"a,b;c=d:7", "a,b;c=d", 7},
      {"h:", "", 0},
      {":", "", 0},
      {"h:0", "", 0},
      {"h:65536", "", 0},
      {"h:99999999999999999999", "", 0},
      {"h:33o6", "", 0},
      {"h:+3306", "", 0},
      {"h: 3306", "", 0},
      {"h:-1", "", 0},
      {"h:mysql", "", 0},
      {"3306", "", 0},
  };
  for (const auto& c : cases) {
    const auto parsed = parseTcpAddress(c.address);
    if (c.port == 0) {
      ASSERT_FALSE(parsed.has_value()) << c.address;
      const std::size_t colon = c.address.rfind(':');
      const std::string port = colon == std::string::npos ? "" : c.address.substr(colon + 1);
      EXPECT_EQ(parsed.error(), invalidPortText(c.address, port)) << c.address;
    } else {
      ASSERT_TRUE(parsed.has_value()) << c.address << ": " << parsed.error();
      EXPECT_EQ(parsed->host, c.host) << c.address;
      EXPECT_EQ(parsed->port, c.port) << c.address;
    }
  }
}

TEST(TcpAddressTest, NumericHostsResolveToThemselves) {
  const auto v4 = resolveHost({"127.0.0.1", 3306});
  ASSERT_TRUE(v4.has_value()) << v4.error();
  EXPECT_EQ(*v4, std::vector<std::string>{"127.0.0.1"});
  const auto v6 = resolveHost({"::1", 3306});
  ASSERT_TRUE(v6.has_value()) << v6.error();
  EXPECT_EQ(*v6, std::vector<std::string>{"::1"});
}

TEST(TcpAddressTest, EmptyHostNamesThisMachine) {
  const auto found = resolveHost({"", 3306});
  ASSERT_TRUE(found.has_value()) << found.error();
  ASSERT_FALSE(found->empty());
  for (const auto& address : *found) {
    EXPECT_TRUE(address == "127.0.0.1" || address == "::1") << address;
  }
}

}  // namespace
}  // namespace store
