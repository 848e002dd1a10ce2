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

}  // namespace
}  // namespace feed
