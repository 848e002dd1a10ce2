// The store against a MariaDB server that offers TLS: the connection is plain
// TCP, with the library's defaults and with TLS on by default alike.
#include <gtest/gtest.h>
#include <mysql.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "root_session.h"
#include "store/phish_store.h"
#include "tls_on_by_default.h"

namespace {

using store_test::environment;
using store_test::RootSession;

// Closes the client handle on every way out of the test, including the early return of a failed
// ASSERT.
struct HandleCloser {
  void operator()(MYSQL* mysql) const { mysql_close(mysql); }
};

class PhishStoreTlsServerTest : public testing::Test {
 protected:
  // Prepares an empty phish table and an empty log. The log goes to a table because
  // userConnections() reads it with SQL, and it is truncated before logging is switched on, so
  // connections of an earlier test are not counted. root_ connected before this point.
  void SetUp() override {
    ASSERT_TRUE(root_.connected());
    root_.run("DELETE FROM phish");
    root_.run("SET GLOBAL log_output = 'TABLE'");
    root_.run("TRUNCATE TABLE mysql.general_log");
    root_.run("SET GLOBAL general_log = 1");
  }

  // How the server logged each connection of the application user: "... using
  // TCP/IP" or "... using SSL/TLS".
  std::vector<std::string> userConnections() {
    // Logging stops before the log is read, so a connection made after this call is not recorded:
    // call it once, when the connections to be counted have been made.
    root_.run("SET GLOBAL general_log = 0");
    std::vector<std::string> connections;
    for (const auto& row :
         root_.rows("SELECT CONVERT(argument USING utf8mb4) FROM mysql.general_log "
                    "WHERE command_type = 'Connect'")) {
      const std::string connection = row[0].value_or("");
      // The "@" ends the user name, so for a user "app" an entry of "app2@localhost" does not
      // match.
      if (connection.starts_with(environment("TEST_DB_USER") + "@")) {
        connections.push_back(connection);
      }
    }
    return connections;
  }

  RootSession root_;
};

TEST_F(PhishStoreTlsServerTest, ServerOffersTlsToAClientThatAsks) {
  // The log's two words for the transport are told apart: a client that
  // requires TLS gets it here.
  const std::unique_ptr<MYSQL, HandleCloser> client(mysql_init(nullptr));
  const my_bool on = 1;
  const my_bool off = 0;
  mysql_optionsv(client.get(), MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off);
  // With enforcement the connect fails rather than falling back to plain TCP. The certificate
  // check is off, so only encryption is tested.
  mysql_optionsv(client.get(), MYSQL_OPT_SSL_ENFORCE, &on);
  const std::string port = environment("TEST_DB_PORT");
  ASSERT_NE(
      mysql_real_connect(client.get(), environment("TEST_DB_HOST").c_str(),
                         environment("TEST_DB_USER").c_str(), environment("TEST_DB_PASS").c_str(),
                         environment("TEST_DB_NAME").c_str(),
                         static_cast<unsigned int>(std::stoul(port)), nullptr, 0),
      nullptr)
      << mysql_error(client.get());
  EXPECT_NE(mysql_get_ssl_cipher(client.get()), nullptr);
  const auto connections = userConnections();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_TRUE(connections[0].ends_with("SSL/TLS")) << connections[0];
}

struct DefaultsCase {
  std::string name;
  bool tls_on_by_default;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const DefaultsCase& c, std::ostream* out) { *out << c.name; }

class PlainTcpTest : public PhishStoreTlsServerTest,
                     public testing::WithParamInterface<DefaultsCase> {};

TEST_P(PlainTcpTest, StoreConnectsWithoutTls) {
  {
    // Constructed before open(), so the setting is in place when the store connects, and destroyed
    // after the store, in reverse order of declaration. The inner block ends both before the log
    // is read.
    std::optional<client_defaults::TlsOnByDefault> tls_on;
    if (GetParam().tls_on_by_default) tls_on.emplace();
    auto store = store::PhishStore::open({environment("TEST_DB_USER"), environment("TEST_DB_PASS"),
                                          environment("TEST_DB_HOST"), environment("TEST_DB_PORT"),
                                          environment("TEST_DB_NAME")});
    ASSERT_TRUE(store.has_value()) << store.error();
    auto verified = store->verify();
    ASSERT_TRUE(verified.has_value()) << verified.error();
    auto inserted = store->insertDomain("plain.example");
    ASSERT_TRUE(inserted.has_value()) << inserted.error();
    EXPECT_EQ(*inserted, 1);
  }
  const auto connections = userConnections();
  // One entry means that open(), verify() and insertDomain() made a single connection between
  // them; a second attempt would be logged too.
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_TRUE(connections[0].ends_with("TCP/IP")) << connections[0];
  // GROUP_CONCAT joins all rows, so a second row would give "plain.example,..." and an empty table
  // NULL, which value() turns into "".
  EXPECT_EQ(root_.value("SELECT GROUP_CONCAT(Domain) FROM phish"), "plain.example");
}

// The last argument names each case, giving for example
// Defaults/PlainTcpTest.StoreConnectsWithoutTls/TlsOnByDefault. Names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Defaults, PlainTcpTest,
                         testing::Values(DefaultsCase{"LibraryDefaults", false},
                                         DefaultsCase{"TlsOnByDefault", true}),
                         [](const auto& test) { return test.param.name; });

}  // namespace
