// The store's connection to a MySQL 8 server is plain TCP whatever the client
// library's defaults: with TLS and certificate verification on by default, as
// in some builds of the library, the same handshake goes out as without.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "mysql_test_server.h"
#include "store/phish_store.h"
#include "tls_on_by_default.h"

namespace {

using mysql_test::eventsNamed;
using mysql_test::MysqlTestServer;

constexpr std::uint32_t kClientSsl = 1u << 11;

struct DefaultsCase {
  std::string name;
  bool tls_on_by_default;
  bool server_offers_tls;
  std::string plugin;  // one that sends the password RSA-encrypted here
  std::string path;    // how the server lets the client in
};

void PrintTo(const DefaultsCase& c, std::ostream* out) { *out << c.name; }

class ClientDefaultsTest : public testing::TestWithParam<DefaultsCase> {};

TEST_P(ClientDefaultsTest, PlainTcpAndThePasswordEncryptedWithTheServersKey) {
  const DefaultsCase& c = GetParam();
  auto server = MysqlTestServer::start({.plugin = c.plugin, .offer_tls = c.server_offers_tls});
  ASSERT_TRUE(server.has_value()) << server.error();
  std::optional<client_defaults::TlsOnByDefault> tls_on;
  if (c.tls_on_by_default) tls_on.emplace();

  auto store = store::PhishStore::open({(*server)->options().user, (*server)->options().password,
                                        (*server)->host(), (*server)->port(),
                                        (*server)->options().database});
  ASSERT_TRUE(store.has_value()) << store.error();
  auto verified = store->verify();
  ASSERT_TRUE(verified.has_value()) << verified.error();
  auto inserted = store->insertDomain("plain.example");
  ASSERT_TRUE(inserted.has_value()) << inserted.error();
  EXPECT_EQ(*inserted, 1);
  (void)store->close();

  const auto events = (*server)->eventsOnceIdle();
  EXPECT_TRUE(eventsNamed(events, "tls_request").empty()) << "the client asked for TLS";
  const auto responses = eventsNamed(events, "handshake_response");
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0]["capabilities"].get<std::uint32_t>() & kClientSsl, 0u);
  // The server asks for the password itself (caching_sha2_password has no
  // cached hash yet): on a connection that the client knows to be
  // unencrypted, it fetches the server's key and encrypts the password.
  const auto results = eventsNamed(events, "auth_result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0]["ok"].get<bool>());
  EXPECT_EQ(results[0]["path"], c.path);
  EXPECT_EQ(eventsNamed(events, "public_key_sent").size(), 1u);
  const auto decryptions = eventsNamed(events, "rsa_decryption");
  ASSERT_EQ(decryptions.size(), 1u);
  EXPECT_TRUE(decryptions[0]["ok"].get<bool>());
  // Besides the encrypted one, the handshake's scramble is the only form of
  // the password that went out.
  for (const auto& event : events) {
    for (const auto& form : event.value("password_forms", nlohmann::json::array())) {
      EXPECT_EQ(form, "caching_sha2_password scramble") << event.dump();
    }
  }
}

std::vector<DefaultsCase> defaultsCases() {
  std::vector<DefaultsCase> cases;
  for (const bool tls_on : {false, true}) {
    for (const bool offered : {false, true}) {
      for (const auto& [plugin, path, name] :
           {std::tuple{"caching_sha2_password", "full", "CachingSha2"},
            std::tuple{"sha256_password", "rsa", "Sha256"}}) {
        cases.push_back({std::string(tls_on ? "TlsOnByDefault" : "LibraryDefaults") +
                             (offered ? "ServerOffersTls" : "ServerWithoutTls") + name,
                         tls_on, offered, plugin, path});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Defaults, ClientDefaultsTest, testing::ValuesIn(defaultsCases()),
                         [](const auto& test) { return test.param.name; });

}  // namespace
