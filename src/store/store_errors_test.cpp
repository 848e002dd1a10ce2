#include "store/store_errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace store {
namespace {

struct LibraryErrorCase {
  unsigned int number;
  std::string sqlstate;
  std::string message;
  std::string expected;
};

TEST(StoreErrorsTest, ServerErrorsCarryNumberAndStateAndClientErrorsTheirOwnText) {
  const std::vector<LibraryErrorCase> cases = {
      {1045, "28000", "Access denied for user 'u'@'h' (using password: YES)",
       "Error 1045 (28000): Access denied for user 'u'@'h' (using password: YES)"},
      {1062, "23000", "Duplicate entry 'x' for key 'Domain'",
       "Error 1062 (23000): Duplicate entry 'x' for key 'Domain'"},
      {1040, "", "Too many connections", "Error 1040: Too many connections"},
      // A number outside both client ranges is the server's, even with the
      // state that the library gives its own errors.
      {1999, "HY000", "m", "Error 1999 (HY000): m"},
      {3000, "HY000", "m", "Error 3000 (HY000): m"},
      {6000, "HY000", "m", "Error 6000 (HY000): m"},
      {2000, "HY000", "Unknown client error", "Unknown client error"},
      {2013, "HY000", "Lost connection to server during query",
       "Lost connection to server during query"},
      {2999, "HY000", "m", "m"},
      {5000, "HY000", "m", "m"},
      {5999, "HY000", "m", "m"},
      // Memory ran out: with no error recorded, and with the client's own.
      {0, "", "", "Out of memory"},
      {0, "00000", "", "Out of memory"},
      {2008, "HY000", "MySQL client ran out of memory", "Out of memory"},
      {2008, "HY000", "", "Out of memory"},
      // A client error without a text still says which one it is.
      {2013, "HY000", "", "MySQL client error 2013"},
      {5001, "HY000", "", "MySQL client error 5001"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(libraryErrorText(c.number, c.sqlstate, c.message), c.expected) << c.number;
  }
}

TEST(StoreErrorsTest, RefusedPluginReadsCleanlyWhateverTheLibrarySaid) {
  const std::string garbled =
      "Authentication plugin '\xd9\xeb\xbb\x1c\x8c(phishdb' couldn't be found in restricted_auth "
      "plugin list.";
  const std::string text = libraryErrorText(5010, "HY000", garbled);
  EXPECT_EQ(text.find("phishdb"), std::string::npos) << text;
  EXPECT_NE(text.find("caching_sha2_password, sha256_password, mysql_native_password, "
                      "client_ed25519 and parsec"),
            std::string::npos)
      << text;
  EXPECT_TRUE(
      std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7F; }));
}

TEST(StoreErrorsTest, AcceptedPluginThatTheLibraryCannotLoadIsNamed) {
  const std::string parsec_missing =
      "Plugin parsec could not be loaded: /usr/lib/x86_64-linux-gnu/libmariadb3/plugin/"
      "parsec.so: cannot open shared object file: No such file or directory";
  EXPECT_EQ(missingPluginText("parsec"),
            "The server asked for the parsec authentication plugin, which this system's MySQL "
            "client library lacks (it has no parsec.so)");
  const struct {
    unsigned int number;
    std::string message;
    std::string expected;
  } cases[] = {
      // The library reports the server's refusal of its empty answer.
      {1045, parsec_missing, missingPluginText("parsec")},
      {2059, parsec_missing, missingPluginText("parsec")},
      {2059, "Plugin client_ed25519 could not be loaded: x", missingPluginText("client_ed25519")},
      // A plugin the client does not accept, or a name that only starts like
      // an accepted one, is passed on as the library or the server said it.
      {2059, "Plugin dialog could not be loaded: x", "Plugin dialog could not be loaded: x"},
      {1045, "Plugin parsecx could not be loaded: x",
       "Error 1045 (28000): Plugin parsecx could not be loaded: x"},
      {1045, "Access denied for user 'u'@'h' (using password: YES)",
       "Error 1045 (28000): Access denied for user 'u'@'h' (using password: YES)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(libraryErrorText(c.number, "28000", c.message), c.expected) << c.message;
  }
}

TEST(StoreErrorsTest, FailedConnectNamesTheCauseInsteadOfTheErrno) {
  EXPECT_EQ(
      connectFailedText("localhost:1", "127.0.0.1", "Can't connect to server on '127.0.0.1' (111)"),
      "Can't connect to server on 'localhost:1' (127.0.0.1): Connection refused");
  EXPECT_EQ(connectFailedText("h:1", "10.0.0.1", "Can't connect to server on '10.0.0.1' (113)"),
            "Can't connect to server on 'h:1' (10.0.0.1): No route to host");
  // A text without an errno at its end is passed on as it is.
  EXPECT_EQ(connectFailedText("h:1", "::1", "Can't connect (soon)"),
            "Can't connect to server on 'h:1' (::1): Can't connect (soon)");
}

}  // namespace
}  // namespace store
