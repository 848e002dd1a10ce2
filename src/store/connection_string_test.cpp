/*
 * Checks the building of connection strings by itself, then the reading of them with a table of
 * named settings. Each case is first joined by buildConnectionString and then read back, so the
 * table shows what becomes of settings that hold separators: some arrive whole, some are cut
 * elsewhere and some are refused.
 */
#include "store/connection_string.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "store/store_errors.h"

namespace store {
namespace {

TEST(ConnectionStringTest, JoinsTheSettingsWithNothingEscaped) {
  EXPECT_EQ(buildConnectionString({"user", "p@ss:/()", "db.example", "3306", "phishdb"}),
            "user:p@ss:/()@tcp(db.example:3306)/phishdb");
  // Empty settings still leave every separator in place, so the reader finds an empty part rather
  // than a missing one.
  EXPECT_EQ(buildConnectionString({}), ":@tcp(:)/");
}

struct ReadCase {
  std::string name;
  ConnectionSettings settings;
  // A string here means that reading must fail with exactly this text.
  std::variant<DataSource, std::string> expected;  // what is read, or the error text
};

std::vector<ReadCase> readCases() {
  // The refusals follow from the order of the cuts. With the host "a@b" the last "@" lies inside
  // the parentheses, so "b:1)" is left as the network name, with no "(" in it. With the database
  // "x@y(z/w" the last "/" stands before "w" and the last "@" before "y", so the network part is
  // "y(z", whose parenthesis never closes.
  return {
      {"Plain",
       {"dbupdate", "secret", "127.0.0.1", "3306", "phishdb"},
       DataSource{"dbupdate", "secret", "127.0.0.1:3306", "phishdb"}},
      {"PasswordWithSeparatorsArrivesWhole",
       {"dbupdate", "a@b/c:d(e)f@", "h", "1", "db"},
       DataSource{"dbupdate", "a@b/c:d(e)f@", "h:1", "db"}},
      {"UserIsCutAtItsColon",
       {"first:second", "secret", "h", "1", "db"},
       DataSource{"first", "second:secret", "h:1", "db"}},
      {"DatabaseWithSlashIsRefused",
       {"u", "p", "h", "1", "phish/db"},
       std::string(kUnescapedValueText)},
      {"DatabaseIsCutAtQuestionMark",
       {"u", "p", "h", "1", "phishdb?tls=true&x=y"},
       DataSource{"u", "p", "h:1", "phishdb"}},
      {"EmptyHostLeavesTheHostEmpty",
       {"u", "p", "", "3306", "db"},
       DataSource{"u", "p", ":3306", "db"}},
      {"EmptyPortLeavesTheAddressEndingInColon",
       {"u", "p", "h", "", "db"},
       DataSource{"u", "p", "h:", "db"}},
      {"EmptyDatabase", {"u", "p", "h", "1", ""}, DataSource{"u", "p", "h:1", ""}},
      {"AllEmpty", {}, DataSource{"", "", ":", ""}},
      {"HostWithParenthesesAndSlash",
       {"u", "p", "a(b)/c", "1", "db"},
       DataSource{"u", "p", "a(b)/c:1", "db"}},
      {"HostWithAtSignLeavesNoNetwork", {"u", "p", "a@b", "1", "db"}, unknownNetworkText("b:1)")},
      {"DatabaseWithUnclosedParenthesisBeforeSlash",
       {"u", "p", "h", "1", "x@y(z/w"},
       std::string(kAddressNotTerminatedText)},
  };
}

// Names the case in test listings, instead of a dump of its bytes.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

// Needs no state of its own; it only ties the test to the case type.
class ReadConnectionStringTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadConnectionStringTest, FollowsTheReadingRules) {
  const ReadCase& c = GetParam();
  const std::string text = buildConnectionString(c.settings);
  const auto read = readConnectionString(text);
  // get_if gives null when the case holds a DataSource, and the checks of the parts below then
  // apply.
  if (const auto* error = std::get_if<std::string>(&c.expected)) {
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error(), *error) << text;
    return;
  }
  // Must end the test on an error, since the lines below read the parts through the result.
  ASSERT_TRUE(read.has_value()) << text << ": " << read.error();
  const auto& expected = std::get<DataSource>(c.expected);
  EXPECT_EQ(read->user, expected.user) << text;
  EXPECT_EQ(read->password, expected.password) << text;
  EXPECT_EQ(read->address, expected.address) << text;
  EXPECT_EQ(read->database, expected.database) << text;
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ReadConnectionStringTest, testing::ValuesIn(readCases()),
                         [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace store
