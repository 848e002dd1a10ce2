#include "feed/proxy_environment.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace feed {
namespace {

struct ProxyCase {
  const char* name;
  std::map<std::string, std::string> environment;
  const char* scheme;
  const char* proxy;
  const char* no_proxy;
};

TEST(ProxyEnvironmentTest, PicksTheVariablesForTheScheme) {
  const ProxyCase cases[] = {
      {"nothing set", {}, "https", "", ""},
      {"upper case for https", {{"HTTPS_PROXY", "http://up:1"}}, "https", "http://up:1", ""},
      {"lower case for https", {{"https_proxy", "http://low:1"}}, "https", "http://low:1", ""},
      {"upper case wins", {{"HTTPS_PROXY", "http://up:1"}, {"https_proxy", "http://low:1"}},
       "https", "http://up:1", ""},
      {"empty upper case falls through",
       {{"HTTPS_PROXY", ""}, {"https_proxy", "http://low:1"}}, "https", "http://low:1", ""},
      {"https ignores the http proxy", {{"HTTP_PROXY", "http://plain:1"}}, "https", "", ""},
      {"http takes the http proxy",
       {{"HTTP_PROXY", "http://plain:1"}, {"HTTPS_PROXY", "http://up:1"}}, "http",
       "http://plain:1", ""},
      {"lower case for http", {{"http_proxy", "http://low:1"}}, "http", "http://low:1", ""},
      {"ALL_PROXY plays no part", {{"ALL_PROXY", "http://all:1"}, {"all_proxy", "http://all:1"}},
       "https", "", ""},
      {"other schemes go direct", {{"HTTPS_PROXY", "http://up:1"}, {"HTTP_PROXY", "http://p:1"}},
       "ftp", "", ""},
      {"NO_PROXY", {{"NO_PROXY", "a.example,b.example"}}, "https", "", "a.example,b.example"},
      {"no_proxy", {{"no_proxy", "b.example"}}, "https", "", "b.example"},
      {"NO_PROXY wins", {{"NO_PROXY", "a.example"}, {"no_proxy", "b.example"}}, "https", "",
       "a.example"},
      {"empty NO_PROXY falls through", {{"NO_PROXY", ""}, {"no_proxy", "b.example"}}, "https", "",
       "b.example"},
  };
  for (const ProxyCase& test : cases) {
    const auto lookup = [&](const char* name) -> const char* {
      const auto found = test.environment.find(name);
      return found == test.environment.end() ? nullptr : found->second.c_str();
    };
    const ProxySettings settings = proxyFromEnvironment(test.scheme, lookup);
    EXPECT_EQ(settings.proxy, test.proxy) << test.name;
    EXPECT_EQ(settings.no_proxy, test.no_proxy) << test.name;
  }
}

}  // namespace
}  // namespace feed
