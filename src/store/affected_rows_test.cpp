/*
 * Checks how the client library's unsigned affected-row count becomes a signed one, from a table
 * of reported values and what each must give. Counts that fit must come back unchanged, and the
 * others must give their exact error text.
 */
#include "store/affected_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "store/store_errors.h"

namespace store {
namespace {

struct CountCase {
  std::uint64_t reported;
  std::int64_t count;  // when error is empty
  std::string error;
};

TEST(AffectedRowCountTest, KeepsTheServersCountAndRefusesWhatNoCountCanBe) {
  // The values sit on both sides of each limit: 2^63 - 1 is the last count kept and 2^63 the first
  // refused, 2^64 - 2 is still a count that is too large, and 2^64 - 1 stands for no count.
  const std::vector<CountCase> cases = {
      {0, 0, ""},
      {1, 1, ""},
      {48213, 48213, ""},
      {9223372036854775807u, 9223372036854775807, ""},
      {9223372036854775808u, 0,
       "The server reports 9223372036854775808 affected rows, more than 9223372036854775807"},
      {18446744073709551614u, 0,
       "The server reports 18446744073709551614 affected rows, more than 9223372036854775807"},
      {18446744073709551615u, 0,
       "The MySQL client reports no affected-row count for the statement "
       "(18446744073709551615, its value for an error)"},
  };
  for (const auto& c : cases) {
    const auto count = affectedRowCount(c.reported);
    if (c.error.empty()) {
      // Stops the test on an error, so that the value is not read below when there is none.
      ASSERT_TRUE(count.has_value()) << c.reported << ": " << count.error();
      EXPECT_EQ(*count, c.count) << c.reported;
    } else {
      ASSERT_FALSE(count.has_value()) << c.reported;
      EXPECT_EQ(count.error(), c.error) << c.reported;
    }
  }
}

}  // namespace
}  // namespace store
