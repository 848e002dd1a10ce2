// The feed client against the servers of with-feed-server.sh, reached as in
// production: by the feed's host name, through the proxy in HTTPS_PROXY, with
// SSL_CERT_FILE naming the CA to trust.
#include "feed/feed_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace feed {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    ADD_FAILURE() << name << " is not set: run this under tests/feed/with-feed-server.sh";
    return "";
  }
  return value;
}

const char* const kProxyVariables[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy",
                                       "NO_PROXY",    "no_proxy",    "ALL_PROXY",  "all_proxy"};

std::string escaped(const std::string& text) {
  char* escaped = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
  std::string result(escaped);
  curl_free(escaped);
  return result;
}

// A loopback port on which nothing listens.
int closedPort() {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  close(listener);
  return ntohs(address.sin_port);
}

struct Fetched {
  int status_code;
  std::vector<std::string> domains;
};

// The whole exchange, as the refresh run makes it.
std::expected<Fetched, std::string> fetch(const std::string& url) {
  auto response = requestFeed({.endpoint = url, .identification = defaultFeedSettings().identification});
  if (!response) return std::unexpected(response.error());
  auto domains = readDomainList(*response);
  response->close();
  if (!domains) return std::unexpected(domains.error());
  return Fetched{response->statusCode(), {domains->begin(), domains->end()}};
}

// The headers of an echo answer, by lower-case name, each with every value sent.
std::map<std::string, std::vector<std::string>> echoedHeaders(const std::vector<std::string>& echo) {
  std::map<std::string, std::vector<std::string>> headers;
  for (std::size_t i = 1; i < echo.size(); ++i) {
    const std::size_t colon = echo[i].find(": ");
    std::string name = echo[i].substr(0, colon);
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
    headers[name].push_back(echo[i].substr(colon + 2));
  }
  return headers;
}

class FeedClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kProxyVariables) unsetenv(name);
    unsetenv("SSL_CERT_DIR");
    setenv("HTTPS_PROXY", proxy_.c_str(), 1);
    setenv("SSL_CERT_FILE", environment("TEST_FEED_CA_FILE").c_str(), 1);
  }

  // https://[subdomain.]HOST/v2/all[?query]
  std::string feedUrl(const std::string& query, const std::string& subdomain = "") const {
    return "https://" + subdomain + host_ + "/v2/all" + (query.empty() ? "" : "?" + query);
  }

  const std::string host_ = environment("TEST_FEED_HOST");
  const std::string proxy_ = environment("TEST_FEED_PROXY");
  const std::string identification_ = "quillon db updater via C++";
};

TEST_F(FeedClientTest, DefaultSettingsReachTheConfiguredFeed) {
  const auto fetched = fetch(defaultFeedSettings().endpoint);
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(fetched->status_code, 200);
  EXPECT_EQ(fetched->domains, std::vector<std::string>{"default-answer.example"});
}

TEST_F(FeedClientTest, RequestCarriesTheIdentityAndTheClientsOwnHeadersOnly) {
  const std::string user_agent = std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
  const auto fetched = fetch(feedUrl("echo=1"));
  ASSERT_TRUE(fetched) << fetched.error();
  ASSERT_FALSE(fetched->domains.empty());
  EXPECT_EQ(fetched->domains[0], "GET /v2/all?echo=1 HTTP/1.1");
  const std::map<std::string, std::vector<std::string>> expected = {
      {"host", {host_}},
      {"user-agent", {user_agent}},
      {"accept-encoding", {"gzip"}},
      {"x-identity", {identification_}},
  };
  EXPECT_EQ(echoedHeaders(fetched->domains), expected);
}

TEST_F(FeedClientTest, NegotiatesHttp2) {
  const auto echo = fetch(feedUrl("echo=1", "h2."));
  ASSERT_TRUE(echo) << echo.error();
  ASSERT_FALSE(echo->domains.empty());
  EXPECT_EQ(echo->domains[0], "GET /v2/all?echo=1 HTTP/2");
  const auto headers = echoedHeaders(echo->domains);
  EXPECT_EQ(headers.at("x-identity"), std::vector<std::string>{identification_});
  EXPECT_EQ(headers.at("accept-encoding"), std::vector<std::string>{"gzip"});

  const auto gzipped = fetch(feedUrl("gzip=1&body=" + escaped(R"(["a.example","b.example"])"), "h2."));
  ASSERT_TRUE(gzipped) << gzipped.error();
  EXPECT_EQ(gzipped->domains, (std::vector<std::string>{"a.example", "b.example"}));
}

TEST_F(FeedClientTest, AnswersGiveTheirStatusAndTheirDomains) {
  const std::string three = R"(["a.example",null,"b\u00fccher.example"])";
  const std::vector<std::string> three_domains = {"a.example", "", "b\xC3\xBC" "cher.example"};
  struct AnswerCase {
    const char* name;
    std::string query;
    int status_code;
    std::vector<std::string> domains;
  };
  const AnswerCase cases[] = {
      {"plain", "body=" + escaped(three), 200, three_domains},
      {"gzip gives the same list", "gzip=1&body=" + escaped(three), 200, three_domains},
      {"500 with an array", "status=500&body=" + escaped(R"(["one.example"])"), 500,
       {"one.example"}},
      {"404 with null", "status=404&body=null", 404, {}},
      {"an interim 103 is not the answer", "interim=1&body=" + escaped(R"(["after"])"), 200,
       {"after"}},
      {"300 is no redirect to follow",
       "status=300&location=%2Felsewhere&body=" + escaped(R"(["three hundred"])"), 300,
       {"three hundred"}},
      {"302 without Location is the answer", "status=302&body=" + escaped(R"(["here"])"), 302,
       {"here"}},
  };
  for (const AnswerCase& test : cases) {
    const auto fetched = fetch(feedUrl(test.query));
    ASSERT_TRUE(fetched) << test.name << ": " << fetched.error();
    EXPECT_EQ(fetched->status_code, test.status_code) << test.name;
    EXPECT_EQ(fetched->domains, test.domains) << test.name;
  }
}

TEST_F(FeedClientTest, BodyThatIsNoArrayOfStringsFailsWhateverTheStatus) {
  const std::string object_error = "the feed's JSON value is an object, not an array of strings or null";
  const std::pair<std::string, std::string> cases[] = {
      {"body=" + escaped(R"({"a":"b"})"), object_error},
      {"status=404&body=" + escaped(R"({"error":"none"})"), object_error},
      {"body=" + escaped(R"(["a",1])"),
       "the feed's JSON array holds a number at index 1, where only strings and null may be"},
      {"body=", "the feed's body holds no JSON value"},
  };
  for (const auto& [query, error] : cases) {
    const auto fetched = fetch(feedUrl(query));
    ASSERT_FALSE(fetched) << query;
    EXPECT_EQ(fetched.error(), error) << query;
  }
}

TEST_F(FeedClientTest, FollowsNineRedirectsOfEveryKindWithTheIdentityOnEachHop) {
  // The servers refuse a redirect hop that lacks X-Identity.
  const auto fetched = fetch(feedUrl("redirects=9&redirect_status=301,302,303,307,308&body=" +
                                     escaped(R"(["arrived"])")));
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(fetched->status_code, 200);
  EXPECT_EQ(fetched->domains, std::vector<std::string>{"arrived"});
}

TEST_F(FeedClientTest, TenthRedirectInARowFails) {
  const auto fetched = fetch(feedUrl("redirects=10"));
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error(), "Get \"" + feedUrl("redirects=1") + "\": stopped after 10 redirects");
}

TEST_F(FeedClientTest, RedirectToPlainHttpTakesTheHttpProxy) {
  setenv("HTTP_PROXY", proxy_.c_str(), 1);
  const auto fetched = fetch(feedUrl("location=" + escaped("http://" + host_ + "/v2/all?echo=1") +
                                     "&status=307"));
  ASSERT_TRUE(fetched) << fetched.error();
  ASSERT_FALSE(fetched->domains.empty());
  EXPECT_EQ(fetched->domains[0], "GET /v2/all?echo=1 HTTP/1.1");
  EXPECT_EQ(echoedHeaders(fetched->domains).at("x-identity"),
            std::vector<std::string>{identification_});
}

TEST_F(FeedClientTest, RedirectToAnotherSchemeFails) {
  const std::string target = "ftp://" + host_ + "/feed";
  const auto fetched = fetch(feedUrl("status=302&location=" + escaped(target)));
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error(), "Get \"" + target + "\": Protocol \"ftp\" not supported or disabled in libcurl");
}

TEST_F(FeedClientTest, StatusArrivesBeforeTheBody) {
  // The server sends the headers and holds the body back until released, so
  // requestFeed can only return early.
  auto held = requestFeed({.endpoint = feedUrl("hold=status-first"), .identification = identification_});
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(held->statusCode(), 200);
  const auto released = fetch(feedUrl("release=status-first"));
  ASSERT_TRUE(released) << released.error();
  const auto domains = readDomainList(*held);
  ASSERT_TRUE(domains) << domains.error();
  EXPECT_EQ(std::vector<std::string>(domains->begin(), domains->end()),
            std::vector<std::string>{"released"});
}

TEST_F(FeedClientTest, BodyCutShortFailsEvenWhereWhatArrivedDecodes) {
  // The padding keeps the array whole in what arrives.
  const std::string body = escaped(R"(["a.example"])" + std::string(200, ' '));
  const std::pair<std::string, std::string> cases[] = {
      {"cut=100&cut_mode=close", "transfer closed with 100 bytes remaining to read"},
      {"gzip=1&cut=4&cut_mode=match", "gzip: the body ends inside the compressed stream"},
      {"gzip=1&cut=4&cut_mode=close", "transfer closed with 4 bytes remaining to read"},
  };
  for (const auto& [query, error] : cases) {
    const auto fetched = fetch(feedUrl(query + "&body=" + body));
    ASSERT_FALSE(fetched) << query;
    EXPECT_EQ(fetched.error(), error) << query;
  }
}

TEST_F(FeedClientTest, RefusesServersItCannotTrust) {
  const std::pair<std::string, std::string> cases[] = {
      {"untrusted.", "SSL certificate problem: unable to get local issuer certificate"},
      {"mismatch.", "SSL: no alternative certificate subject name matches target host name 'mismatch." +
                        host_ + "'"},
  };
  for (const auto& [subdomain, cause] : cases) {
    const auto fetched = fetch(feedUrl("", subdomain));
    ASSERT_FALSE(fetched) << subdomain;
    EXPECT_EQ(fetched.error(), "Get \"" + feedUrl("", subdomain) + "\": " + cause);
  }
}

TEST_F(FeedClientTest, TrustStoreComesFromSslCertFileOrSslCertDir) {
  unsetenv("SSL_CERT_FILE");
  const auto system_store_only = fetch(feedUrl(""));
  ASSERT_FALSE(system_store_only);
  EXPECT_EQ(system_store_only.error(), "Get \"" + feedUrl("") +
                                           "\": SSL certificate problem: unable to get local issuer certificate");

  setenv("SSL_CERT_DIR", environment("TEST_FEED_CA_DIR").c_str(), 1);
  const auto from_dir = fetch(feedUrl(""));
  EXPECT_TRUE(from_dir) << from_dir.error();
}

TEST_F(FeedClientTest, ProxyComesFromTheEnvironment) {
  // A request straight to the server succeeds only when it does not go to the
  // dead proxy; one by host name needs the live proxy.
  const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(closedPort());
  const std::string direct_url =
      "https://127.0.0.1:" + environment("TEST_FEED_PORT") + "/v2/all?body=" + escaped(R"(["direct"])");
  struct ProxyCase {
    const char* name;
    std::map<std::string, std::string> variables;
    std::string url;
    bool succeeds;
  };
  const ProxyCase cases[] = {
      {"HTTPS_PROXY is taken", {{"HTTPS_PROXY", dead_proxy}}, direct_url, false},
      {"https_proxy is taken", {{"https_proxy", dead_proxy}}, direct_url, false},
      {"HTTPS_PROXY before https_proxy", {{"HTTPS_PROXY", proxy_}, {"https_proxy", dead_proxy}},
       feedUrl("body=" + escaped(R"(["direct"])")), true},
      {"NO_PROXY goes direct", {{"HTTPS_PROXY", dead_proxy}, {"NO_PROXY", "127.0.0.1"}}, direct_url,
       true},
      {"no_proxy goes direct", {{"HTTPS_PROXY", dead_proxy}, {"no_proxy", "127.0.0.1"}}, direct_url,
       true},
      {"NO_PROXY for another host", {{"HTTPS_PROXY", dead_proxy}, {"NO_PROXY", "other.example"}},
       direct_url, false},
      {"ALL_PROXY plays no part", {{"ALL_PROXY", dead_proxy}, {"all_proxy", dead_proxy}}, direct_url,
       true},
      {"HTTP_PROXY is not for https", {{"HTTP_PROXY", dead_proxy}}, direct_url, true},
  };
  for (const ProxyCase& test : cases) {
    for (const char* name : kProxyVariables) unsetenv(name);
    for (const auto& [name, value] : test.variables) setenv(name.c_str(), value.c_str(), 1);
    const auto fetched = fetch(test.url);
    if (test.succeeds) {
      ASSERT_TRUE(fetched) << test.name << ": " << fetched.error();
      EXPECT_EQ(fetched->domains, std::vector<std::string>{"direct"}) << test.name;
    } else {
      ASSERT_FALSE(fetched) << test.name;
      EXPECT_TRUE(fetched.error().starts_with("Get \"" + test.url + "\": Failed to connect to 127.0.0.1 port " +
                                              dead_proxy.substr(dead_proxy.rfind(':') + 1)))
          << test.name << ": " << fetched.error();
    }
  }
}

TEST_F(FeedClientTest, TlsHandshakeLimit) {
  const auto fetched = fetch(feedUrl("", "silent."));
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error(), "Get \"" + feedUrl("", "silent.") + "\": TLS handshake timed out after 10 s");
}

}  // namespace
}  // namespace feed
