// Host names that this test binary resolves itself, so that looking them up
// never sends a query off the machine.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace store_test {

// While an object lives, getaddrinfo() in this process answers each of its
// names itself: with the numeric address given for it, or as a name that is
// not known when that address is empty. Every other name is looked up as
// usual.
class FixtureResolver {
 public:
  explicit FixtureResolver(std::map<std::string, std::string> addresses);
  FixtureResolver(const FixtureResolver&) = delete;
  FixtureResolver& operator=(const FixtureResolver&) = delete;
  ~FixtureResolver();

  // The fixture's names that were looked up, in order.
  std::vector<std::string> lookups() const;
};

}  // namespace store_test
