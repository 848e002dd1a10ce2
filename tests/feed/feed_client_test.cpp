// The feed client against the servers of with-feed-server.sh, reached as in
// production: by the feed's host name, through the proxy in HTTPS_PROXY, with
// SSL_CERT_FILE naming the CA to trust.
#include "feed/feed_client.h"
#include "feed/domain_list_texts.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace feed {
namespace {

// A host whose name lookup hangs until the test lets it end (or a minute has
// passed), for libcurl's resolver thread to wait on.
constexpr std::string_view kHungLookupHost = "hung-lookup.invalid";

class HungLookup {
 public:
  static HungLookup& instance() {
    static HungLookup lookup;
    return lookup;
  }

  void wait() {
    std::unique_lock lock(mutex_);
    waiting_ = true;
    released_.wait_for(lock, std::chrono::minutes(1), [this] { return release_; });
    waiting_ = false;
  }
  bool waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    release_ = true;
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool waiting_ = false;
  bool release_ = false;
};

}  // namespace
}  // namespace feed

// Stands in for the C library's getaddrinfo in this test binary, libcurl's
// calls included: the hung host hangs, every other name is looked up as usual.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
  if (node != nullptr && node == feed::kHungLookupHost) {
    feed::HungLookup::instance().wait();
    return EAI_AGAIN;
  }
  using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const auto real = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return real(node, service, hints, result);
}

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

FeedSettings settingsFor(const std::string& url, ConnectLimitSettings limits = {}) {
  return {.endpoint = url, .identification = defaultFeedSettings().identification,
          .connect_limits = limits};
}

// The whole exchange, as the refresh run makes it.
std::expected<Fetched, std::string> fetch(const std::string& url, ConnectLimitSettings limits = {}) {
  auto response = requestFeed(settingsFor(url, limits));
  if (!response) return std::unexpected(response.error());
  auto domains = readDomainList(*response);
  response->close();
  if (!domains) return std::unexpected(domains.error());
  return Fetched{response->statusCode(), texts(*domains)};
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

// The cause of `error`, a request failure for `url`; empty (and a test
// failure) when the error is not one.
std::string causeOf(const std::string& error, const std::string& url) {
  const std::string framing = "Get \"" + url + "\": ";
  if (!error.starts_with(framing)) {
    ADD_FAILURE() << "not a failure of " << url << ": " << error;
    return "";
  }
  return error.substr(framing.size());
}

TEST_F(FeedClientTest, RedirectToAnotherSchemeThanHttpsFails) {
  // Even with a proxy for plain http at hand, nothing goes out in clear.
  setenv("HTTP_PROXY", proxy_.c_str(), 1);
  for (const std::string scheme : {"http", "ftp"}) {
    const std::string target = scheme + "://" + host_ + "/v2/all?echo=1";
    const auto fetched = fetch(feedUrl("status=307&location=" + escaped(target)));
    ASSERT_FALSE(fetched) << scheme << ": " << fetched->domains.size() << " domains";
    EXPECT_NE(causeOf(fetched.error(), target).find('"' + scheme + '"'), std::string::npos)
        << fetched.error();
  }
}

TEST_F(FeedClientTest, StatusAndRedirectComeFromTheStatusLineOnly) {
  // A header that looks like a status line is a header like any other.
  struct FakeStatusCase {
    std::string query;
    int status_code;
    std::vector<std::string> domains;
  };
  const FakeStatusCase cases[] = {
      {"status=503&header=" + escaped("HTTP/9: 200") + "&body=" + escaped(R"(["unavailable"])"),
       503, {"unavailable"}},
      {"status=500&header=" + escaped("HTTP/1.1: 302") + "&location=" +
           escaped("/v2/all?body=" + escaped(R"(["followed"])")) + "&body=" +
           escaped(R"(["five hundred"])"),
       500, {"five hundred"}},
  };
  for (const FakeStatusCase& test : cases) {
    const auto fetched = fetch(feedUrl(test.query));
    ASSERT_TRUE(fetched) << test.query << ": " << fetched.error();
    EXPECT_EQ(fetched->status_code, test.status_code) << test.query;
    EXPECT_EQ(fetched->domains, test.domains) << test.query;
  }
}

TEST_F(FeedClientTest, LineOfWhiteSpaceDoesNotEndTheHeaders) {
  // The server sends a header and a line of white space, then, in a later
  // packet, the rest of the headers: the answer is the whole head.
  struct FoldCase {
    std::string query;
    int status_code;
    std::vector<std::string> domains;
  };
  const FoldCase cases[] = {
      {"fold=1&status=302&location=" + escaped("/v2/all?body=" + escaped(R"(["followed"])")), 200,
       {"followed"}},
      {"fold=1&status=404&body=" + escaped(R"(["after the fold"])"), 404, {"after the fold"}},
      {"fold=1&gzip=1&body=" + escaped(R"(["gzip after the fold"])"), 200, {"gzip after the fold"}},
  };
  for (const FoldCase& test : cases) {
    const auto fetched = fetch(feedUrl(test.query));
    ASSERT_TRUE(fetched) << test.query << ": " << fetched.error();
    EXPECT_EQ(fetched->status_code, test.status_code) << test.query;
    EXPECT_EQ(fetched->domains, test.domains) << test.query;
  }
}

TEST_F(FeedClientTest, TextsThatQuoteAHugeLocationStayShort) {
  const std::string location = "https://[" + std::string(50'000, 'a') + "]/";
  const std::string url = feedUrl("status=302&location=" + escaped(location));
  const auto fetched = fetch(url);
  ASSERT_FALSE(fetched);
  const std::string prefix = "Get \"" + url.substr(0, 200) + "...\": failed to parse Location header \"" +
                             location.substr(0, 200) + "...\": ";
  EXPECT_TRUE(fetched.error().starts_with(prefix)) << fetched.error();
  EXPECT_LT(fetched.error().size(), 600u);
}

TEST_F(FeedClientTest, StatusArrivesBeforeTheBody) {
  // The server sends the headers and holds the body back until released, so
  // requestFeed can only return early.
  auto held = requestFeed(settingsFor(feedUrl("hold=status-first")));
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(held->statusCode(), 200);
  const auto released = fetch(feedUrl("release=status-first"));
  ASSERT_TRUE(released) << released.error();
  const auto domains = readDomainList(*held);
  ASSERT_TRUE(domains) << domains.error();
  EXPECT_EQ(texts(*domains), std::vector<std::string>{"released"});
}

// Whether a transfer's error says that the connection ended early: libcurl
// counts the bytes missing, or the TLS library names the end of the stream.
bool tellsOfAnEarlyEnd(const std::string& error) {
  std::string lower = error;
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("closed") != std::string::npos || lower.find("eof") != std::string::npos;
}

TEST_F(FeedClientTest, BodyCutShortFailsEvenWhereWhatArrivedDecodes) {
  // The padding keeps the array whole in what arrives.
  const std::string body = escaped(R"(["a.example"])" + std::string(200, ' '));
  const auto matched = fetch(feedUrl("gzip=1&cut=4&cut_mode=match&body=" + body));
  ASSERT_FALSE(matched);
  EXPECT_EQ(matched.error(), "gzip: the body ends inside the compressed stream");
  for (const std::string query : {"cut=100&cut_mode=close", "gzip=1&cut=4&cut_mode=close"}) {
    const auto fetched = fetch(feedUrl(query + "&body=" + body));
    ASSERT_FALSE(fetched) << query;
    EXPECT_TRUE(tellsOfAnEarlyEnd(fetched.error())) << query << ": " << fetched.error();
  }
}

TEST_F(FeedClientTest, BodyThatFailsToDecodeIsReadNoFurther) {
  // After its first bytes the body goes on for ever.
  const std::pair<std::string, std::string> cases[] = {
      {"{", "the feed's JSON value is an object, not an array of strings or null"},
      {R"(["a",1,)", "the feed's JSON array holds a number at index 1, where only strings and null may be"},
  };
  for (const auto& [body, error] : cases) {
    const auto fetched = fetch(feedUrl("endless=1&body=" + escaped(body)));
    ASSERT_FALSE(fetched) << body;
    EXPECT_EQ(fetched.error(), error) << body;
  }
}

TEST_F(FeedClientTest, RefusesServersItCannotTrust) {
  // The TLS library's wording varies; an untrusted issuer is a certificate
  // problem, and a name mismatch names the host.
  const std::pair<std::string, std::string> cases[] = {
      {"untrusted.", "certificate"},
      {"mismatch.", "mismatch." + host_},
  };
  for (const auto& [subdomain, named] : cases) {
    const auto fetched = fetch(feedUrl("", subdomain));
    ASSERT_FALSE(fetched) << subdomain;
    EXPECT_NE(causeOf(fetched.error(), feedUrl("", subdomain)).find(named), std::string::npos)
        << fetched.error();
  }
}

TEST_F(FeedClientTest, TrustStoreComesFromSslCertFileOrSslCertDir) {
  unsetenv("SSL_CERT_FILE");
  const auto system_store_only = fetch(feedUrl(""));
  ASSERT_FALSE(system_store_only);
  EXPECT_NE(causeOf(system_store_only.error(), feedUrl("")).find("certificate"), std::string::npos)
      << system_store_only.error();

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
      // libcurl's wording varies; it names the proxy's port.
      EXPECT_NE(causeOf(fetched.error(), test.url).find(" " + dead_proxy.substr(dead_proxy.rfind(':') + 1)),
                std::string::npos)
          << test.name << ": " << fetched.error();
    }
  }
}

TEST_F(FeedClientTest, ProxyCredentialsNeverShow) {
  const std::string port = proxy_.substr(proxy_.rfind(':') + 1);
  const std::string dead_port = std::to_string(closedPort());
  const std::string malformed = "the proxy URL cannot be parsed: ";
  struct CredentialCase {
    std::string proxy;
    std::string subdomain;
    std::string cause_start;  // empty: libcurl's text
  };
  const CredentialCase cases[] = {
      {"htp://bob:secret@127.0.0.1:" + port, "", ""},
      {"http://bob:se cret@127.0.0.1:" + port, "", malformed},
      {"http://bob:secret@[::1", "", malformed},
      {"http://bob:secret@127.0.0.1:" + dead_port, "", ""},
      {"http://bob:secret@127.0.0.1:" + port, "unknown.", ""},
      {"http://bob:secret@127.0.0.1:" + port, "auth.", ""},
  };
  for (const CredentialCase& test : cases) {
    setenv("HTTPS_PROXY", test.proxy.c_str(), 1);
    const std::string url = feedUrl("", test.subdomain);
    const auto fetched = fetch(url);
    ASSERT_FALSE(fetched) << test.proxy;
    const std::string cause = causeOf(fetched.error(), url);
    EXPECT_FALSE(cause.empty()) << test.proxy;
    EXPECT_TRUE(cause.starts_with(test.cause_start)) << test.proxy << ": " << fetched.error();
    EXPECT_EQ(fetched.error().find("secret"), std::string::npos) << fetched.error();
    EXPECT_EQ(fetched.error().find("bob"), std::string::npos) << fetched.error();
  }
}

TEST_F(FeedClientTest, ProxyCredentialsReachTheProxy) {
  // The proxy tunnels to auth.HOST only for bob / s@cret.
  const std::string port = proxy_.substr(proxy_.rfind(':') + 1);
  for (const std::string& proxy :
       {"http://bob:s%40cret@127.0.0.1:" + port, "bob:s%40cret@127.0.0.1:" + port}) {
    setenv("HTTPS_PROXY", proxy.c_str(), 1);
    const auto fetched = fetch(feedUrl("body=" + escaped(R"(["authenticated"])"), "auth."));
    ASSERT_TRUE(fetched) << proxy << ": " << fetched.error();
    EXPECT_EQ(fetched->domains, std::vector<std::string>{"authenticated"});
  }
}

TEST_F(FeedClientTest, ProxyThatNeverAnswersConnectFailsAtTheLimit) {
  const std::string silent_proxy = "http://127.0.0.1:" + environment("TEST_FEED_SILENT_PORT");
  setenv("HTTPS_PROXY", silent_proxy.c_str(), 1);
  const auto fetched = fetch(feedUrl(""), {.tcp_connect = std::chrono::seconds(1),
                                           .tls_handshake = std::chrono::seconds(1)});
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error(), "Get \"" + feedUrl("") + "\": proxy CONNECT timed out after 1 s");
}

TEST_F(FeedClientTest, HttpsProxyIsCheckedAgainstWhatTheFeedTrusts) {
  const std::string tls_proxy = environment("TEST_FEED_TLS_PROXY");
  const std::string by_name = "https://localhost:" + tls_proxy.substr(tls_proxy.rfind(':') + 1);
  struct TrustCase {
    const char* name;
    std::string proxy;
    std::map<std::string, std::string> variables;
    std::string named;  // empty: the fetch succeeds; else a part of its cause
  };
  const TrustCase cases[] = {
      {"the CA from SSL_CERT_FILE", tls_proxy, {{"SSL_CERT_FILE", environment("TEST_FEED_CA_FILE")}},
       ""},
      {"the CA from SSL_CERT_DIR", tls_proxy, {{"SSL_CERT_DIR", environment("TEST_FEED_CA_DIR")}}, ""},
      // The proxy's certificate names 127.0.0.1 but not localhost.
      {"a name the certificate lacks", by_name,
       {{"SSL_CERT_FILE", environment("TEST_FEED_CA_FILE")}}, "localhost"},
      {"the system store only", tls_proxy, {}, "certificate"},
  };
  for (const TrustCase& test : cases) {
    for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) unsetenv(name);
    for (const auto& [name, value] : test.variables) setenv(name.c_str(), value.c_str(), 1);
    setenv("HTTPS_PROXY", test.proxy.c_str(), 1);
    const std::string url = feedUrl("body=" + escaped(R"(["via TLS"])"));
    const auto fetched = fetch(url);
    if (test.named.empty()) {
      ASSERT_TRUE(fetched) << test.name << ": " << fetched.error();
      EXPECT_EQ(fetched->domains, std::vector<std::string>{"via TLS"}) << test.name;
    } else {
      ASSERT_FALSE(fetched) << test.name;
      EXPECT_NE(causeOf(fetched.error(), url).find(test.named), std::string::npos)
          << test.name << ": " << fetched.error();
    }
  }
}

// The proxy's own handshake and its answer to CONNECT come under the connect
// limits, the feed's handshake through the tunnel under the TLS limit.
TEST_F(FeedClientTest, ProxyTlsAndConnectUnderTheConnectLimitsTheFeedsTlsUnderItsOwn) {
  const std::string tls_proxy = environment("TEST_FEED_TLS_PROXY");
  const std::string silent_tls_proxy = "https://127.0.0.1:" + environment("TEST_FEED_SILENT_PORT");
  // The slow route answers CONNECT after 2 s: within the connect limit, past
  // the TLS limit.
  const ConnectLimitSettings limits = {.tcp_connect = std::chrono::seconds(5),
                                       .tls_handshake = std::chrono::seconds(1)};
  const ConnectLimitSettings short_limits = {.tcp_connect = std::chrono::seconds(2),
                                             .tls_handshake = std::chrono::seconds(1)};
  struct LimitCase {
    const char* name;
    std::string proxy;
    std::string subdomain;
    ConnectLimitSettings limits;
    std::string cause;  // empty: the fetch succeeds
  };
  const LimitCase cases[] = {
      {"slow CONNECT, TLS proxy", tls_proxy, "slow.", limits, ""},
      {"slow CONNECT, plain proxy", proxy_, "slow.", limits, ""},
      {"a TLS proxy that never shakes hands", silent_tls_proxy, "", short_limits,
       "proxy CONNECT timed out after 2 s"},
      {"a feed that never shakes hands, TLS proxy", tls_proxy, "silent.", short_limits,
       "TLS handshake timed out after 1 s"},
  };
  for (const LimitCase& test : cases) {
    setenv("HTTPS_PROXY", test.proxy.c_str(), 1);
    const std::string url = feedUrl(test.subdomain == "silent." ? "" : "body=" + escaped(R"(["in time"])"),
                                    test.subdomain);
    const auto fetched = fetch(url, test.limits);
    if (test.cause.empty()) {
      ASSERT_TRUE(fetched) << test.name << ": " << fetched.error();
      EXPECT_EQ(fetched->domains, std::vector<std::string>{"in time"}) << test.name;
    } else {
      ASSERT_FALSE(fetched) << test.name;
      EXPECT_EQ(fetched.error(), "Get \"" + url + "\": " + test.cause) << test.name;
    }
  }
}

TEST_F(FeedClientTest, HungNameLookupIsAbandonedAtTheTcpLimit) {
  unsetenv("HTTPS_PROXY");
  const std::string url = "https://" + std::string(kHungLookupHost) + "/v2/all";
  const auto fetched = fetch(url, {.tcp_connect = std::chrono::seconds(1),
                                   .tls_handshake = std::chrono::seconds(1)});
  // The request gave up on the lookup while it still hung, rather than wait
  // for it to end.
  const bool lookup_still_hung = HungLookup::instance().waiting();
  HungLookup::instance().release();
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error(), "Get \"" + url + "\": TCP connect timed out after 1 s");
  EXPECT_TRUE(lookup_still_hung);
}

TEST_F(FeedClientTest, TlsHandshakeLimit) {
  const auto fetched = fetch(feedUrl("", "silent."));
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error(), "Get \"" + feedUrl("", "silent.") + "\": TLS handshake timed out after 10 s");
}

}  // namespace
}  // namespace feed
