// The two fixed rows that every refresh puts in front of the feed's domains.
#pragma once

#include <array>
#include <string_view>

namespace store {

struct SeedRow {
  std::string_view domain;
  std::string_view reporter;
  std::string_view evidence;
};

// In the order in which they are inserted.
extern const std::array<SeedRow, 2> kSeedRows;

}  // namespace store
