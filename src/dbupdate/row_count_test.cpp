/*
 * Checks addRowCount against a table of sums at and next to both ends of the int64_t range, where
 * the result turns from a number into nullopt.
 */
#include "dbupdate/row_count.h"

#include <gtest/gtest.h>

#include <limits>

namespace dbupdate {
namespace {

TEST(RowCountTest, SumThatLeavesTheRangeOfInt64IsRefused) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t total;
    std::int64_t rows;
    // nullopt stands for a refused sum: kMax + 1 does not fit, while kMin + kMax does and gives
    // -1.
    std::optional<std::int64_t> sum;
  } cases[] = {
      {0, 1, 1},
      {41, 1, 42},
      {0, kMax, kMax},
      {kMax - 1, 1, kMax},
      {kMax, 0, kMax},
      {kMax, 1, std::nullopt},
      {1, kMax, std::nullopt},
      {kMax, kMax, std::nullopt},
      {5, -3, 2},
      {kMin + 1, -1, kMin},
      {kMin, -1, std::nullopt},
      {-1, kMin, std::nullopt},
      {kMin, kMax, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(addRowCount(c.total, c.rows), c.sum) << c.total << " + " << c.rows;
  }
}

}  // namespace
}  // namespace dbupdate
