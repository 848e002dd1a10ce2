#include "feed/proxy_environment.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace feed {
namespace {

struct ProxyCase {
  const char* name;
  std::map<std::string, std::string> environment;
  const char* proxy;
  const char* no_proxy;
};

TEST(ProxyEnvironmentTest, PicksTheHttpsProxyVariables) {
  const ProxyCase cases[] = {
      {"nothing set", {}, "", ""},
      {"upper case", {{"HTTPS_PROXY", "http://up:1"}}, "http://up:1", ""},
      {"lower case", {{"https_proxy", "http://low:1"}}, "http://low:1", ""},
      {"upper case wins", {{"HTTPS_PROXY", "http://up:1"}, {"https_proxy", "http://low:1"}},
       "http://up:1", ""},
      {"empty upper case falls through", {{"HTTPS_PROXY", ""}, {"https_proxy", "http://low:1"}},
       "http://low:1", ""},
      {"the http proxy plays no part",
       {{"HTTP_PROXY", "http://plain:1"}, {"http_proxy", "http://p:1"}}, "", ""},
      {"ALL_PROXY plays no part", {{"ALL_PROXY", "http://all:1"}, {"all_proxy", "http://all:1"}},
       "", ""},
      {"NO_PROXY", {{"NO_PROXY", "a.example,b.example"}}, "", "a.example,b.example"},
      {"no_proxy", {{"no_proxy", "b.example"}}, "", "b.example"},
      {"NO_PROXY wins", {{"NO_PROXY", "a.example"}, {"no_proxy", "b.example"}}, "", "a.example"},
      {"empty NO_PROXY falls through", {{"NO_PROXY", ""}, {"no_proxy", "b.example"}}, "",
       "b.example"},
  };
  for (const ProxyCase& test : cases) {
    const auto lookup = [&](const char* name) -> const char* {
      const auto found = test.environment.find(name);
      return found == test.environment.end() ? nullptr : found->second.c_str();
    };
    const ProxySettings settings = proxyFromEnvironment(lookup);
    EXPECT_EQ(settings.proxy, test.proxy) << test.name;
    EXPECT_EQ(settings.no_proxy, test.no_proxy) << test.name;
  }
}

struct SplitCase {
  const char* proxy;
  std::string url;
  std::optional<std::string> user;
  std::optional<std::string> password;
};

TEST(ProxyEnvironmentTest, SplitsTheCredentialsFromTheProxyUrl) {
  const SplitCase cases[] = {
      {"http://127.0.0.1:3128", "http://127.0.0.1:3128/", std::nullopt, std::nullopt},
      {"127.0.0.1:3128", "http://127.0.0.1:3128/", std::nullopt, std::nullopt},
      {"ftp.proxy.example:3128", "http://ftp.proxy.example:3128/", std::nullopt, std::nullopt},
      {"http://bob:secret@proxy.example:3128", "http://proxy.example:3128/", "bob", "secret"},
      {"bob:secret@proxy.example:3128", "http://proxy.example:3128/", "bob", "secret"},
      {"http://bob@proxy.example:3128", "http://proxy.example:3128/", "bob", std::nullopt},
      {"http://b%40b:s%3Ac%20t@proxy.example:1", "http://proxy.example:1/", "b@b", "s:c t"},
      {"htp://bob:secret@127.0.0.1:9", "htp://127.0.0.1:9/", "bob", "secret"},
      {"socks5h://bob:secret@[::1]:1080", "socks5h://[::1]:1080/", "bob", "secret"},
  };
  for (const SplitCase& test : cases) {
    const auto split = splitProxyCredentials(test.proxy);
    ASSERT_TRUE(split) << test.proxy << ": " << split.error();
    EXPECT_EQ(split->url, test.url) << test.proxy;
    EXPECT_EQ(split->user, test.user) << test.proxy;
    EXPECT_EQ(split->password, test.password) << test.proxy;
  }
}

TEST(ProxyEnvironmentTest, MalformedProxyUrlFailsWithoutQuotingIt) {
  for (const char* proxy : {"http://bob:se cret@127.0.0.1:9", "http://bob:secret@[::1",
                            "http://bob:secret@127.0.0.1:99999", "http://bob:sec\nret@h:1"}) {
    const auto split = splitProxyCredentials(proxy);
    ASSERT_FALSE(split) << proxy;
    EXPECT_FALSE(split.error().empty()) << proxy;
    EXPECT_EQ(split.error().find("bob"), std::string::npos) << proxy << ": " << split.error();
    EXPECT_EQ(split.error().find("cret"), std::string::npos) << proxy << ": " << split.error();
  }
}

}  // namespace
}  // namespace feed
