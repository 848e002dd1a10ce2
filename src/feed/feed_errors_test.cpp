#include "feed/feed_errors.h"

#include <gtest/gtest.h>

namespace feed {
namespace {

TEST(FeedErrorsTest, RequestFailureNamesMethodAndUrl) {
  EXPECT_EQ(requestFailed("https://feed.example/v2/all", "Could not resolve host: feed.example"),
            "Get \"https://feed.example/v2/all\": Could not resolve host: feed.example");
}

TEST(FeedErrorsTest, RequestFailureHidesThePassword) {
  EXPECT_EQ(requestFailed("https://user:s3cret@feed.example/v2/all", kTooManyRedirects),
            "Get \"https://user:***@feed.example/v2/all\": stopped after 10 redirects");
}

TEST(FeedErrorsTest, RequestFailureQuotesTheUrlReadably) {
  EXPECT_EQ(requestFailed("not a \"url\"\n", "bad"), "Get \"not a \\\"url\\\"\\x0A\": bad");
}

TEST(FeedErrorsTest, TextsThatQuoteInputStayShortAndPrintable) {
  const std::string huge(100'000, 'a');
  struct ShortCase {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::string shown_url = "https://feed.example/" + std::string(179, 'a') + "...";
  const ShortCase cases[] = {
      {"a huge URL", requestFailed("https://feed.example/" + huge, "bad"),
       "Get \"" + shown_url + "\": bad"},
      {"a huge cause", requestFailed("https://feed.example/", huge),
       "Get \"https://feed.example/\": " + std::string(300, 'a') + "..."},
      {"a cause with control and invalid bytes",
       requestFailed("https://feed.example/", "Unsupported proxy scheme for 'a\nb\xff'"),
       "Get \"https://feed.example/\": Unsupported proxy scheme for 'a\\x0Ab\\xFF'"},
      {"an escape is never cut in two", requestFailed(std::string(199, 'b') + "\n", "bad"),
       "Get \"" + std::string(199, 'b') + "...\": bad"},
      {"a huge Location",
       requestFailed("https://feed.example/", badLocation("\x01" + huge, "Bad scheme")),
       "Get \"https://feed.example/\": failed to parse Location header \"\\x01" +
           std::string(196, 'a') + "...\": Bad scheme"},
  };
  for (const ShortCase& test : cases) {
    EXPECT_EQ(test.text, test.expected) << test.name;
    EXPECT_LT(test.text.size(), 600u) << test.name;
  }
}

}  // namespace
}  // namespace feed
