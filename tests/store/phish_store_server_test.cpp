// The store against a real MariaDB server: the counts of each statement, what
// reaches the server, the error texts, and the life of the connection.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixture_resolver.h"
#include "root_session.h"
#include "store/connection.h"
#include "store/phish_store.h"
#include "store/seed_rows.h"
#include "store/store_errors.h"

namespace {

using store::PhishStore;
using store_test::environment;
using store_test::FixtureResolver;
using store_test::RootSession;
using Row = std::vector<std::optional<std::string>>;

store::ConnectionSettings serverSettings() {
  return {environment("TEST_DB_USER"), environment("TEST_DB_PASS"), environment("TEST_DB_HOST"),
          environment("TEST_DB_PORT"), environment("TEST_DB_NAME")};
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

template <typename Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A loopback port on which nothing listens.
std::string closedPort() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(probe, reinterpret_cast<sockaddr*>(&address), length);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return std::to_string(ntohs(address.sin_port));
}

class PhishStoreServerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.connected());
    // A store of the previous test may still be leaving.
    ASSERT_TRUE(eventually([&] { return storeSessions().empty(); }));
    root_.run("DELETE FROM phish");
    root_.run("ALTER TABLE phish AUTO_INCREMENT = 1");
  }

  // The ids of the sessions that the application user has open.
  std::vector<std::string> storeSessions() {
    std::vector<std::string> ids;
    for (const Row& row :
         root_.rows("SELECT ID FROM information_schema.PROCESSLIST WHERE USER = '" +
                    environment("TEST_DB_USER") + "' ORDER BY ID")) {
      ids.push_back(row[0].value_or(""));
    }
    return ids;
  }

  // The error of verify() for settings that should fail.
  static std::string verifyError(const store::ConnectionSettings& settings) {
    auto store = PhishStore::open(settings);
    if (!store) return "open failed: " + store.error();
    auto verified = store->verify();
    return verified ? "verify succeeded" : verified.error();
  }

  RootSession root_;
};

TEST_F(PhishStoreServerTest, EachStatementReturnsTheServersCount) {
  root_.run("INSERT INTO phish (Domain) VALUES ('a'), ('b'), ('c')");
  auto store = PhishStore::open(serverSettings());
  ASSERT_TRUE(store.has_value()) << store.error();
  // The test password holds "@ : / ( )", so it reached the server whole.
  auto verified = store->verify();
  ASSERT_TRUE(verified.has_value()) << verified.error();

  auto deleted = store->deleteAllRows();
  ASSERT_TRUE(deleted.has_value()) << deleted.error();
  EXPECT_EQ(*deleted, 3);
  auto deleted_from_empty = store->deleteAllRows();
  ASSERT_TRUE(deleted_from_empty.has_value()) << deleted_from_empty.error();
  EXPECT_EQ(*deleted_from_empty, 0);
  auto reset = store->resetAutoIncrement();
  ASSERT_TRUE(reset.has_value()) << reset.error();
  EXPECT_EQ(*reset, 0);
  for (const auto& row : store::kSeedRows) {
    auto inserted = store->insertSeedRow(row);
    ASSERT_TRUE(inserted.has_value()) << inserted.error();
    EXPECT_EQ(*inserted, 1);
  }
  auto inserted = store->insertDomain("phish.example");
  ASSERT_TRUE(inserted.has_value()) << inserted.error();
  EXPECT_EQ(*inserted, 1);

  // The reset counter numbers the new rows from 1 again.
  const auto rows = root_.rows("SELECT Id, Domain, Reporter, Evidence FROM phish ORDER BY Id");
  ASSERT_EQ(rows.size(), 3u);
  for (std::size_t i = 0; i < store::kSeedRows.size(); ++i) {
    const auto& seed = store::kSeedRows[i];
    EXPECT_EQ(rows[i], (Row{std::to_string(i + 1), std::string(seed.domain),
                            std::string(seed.reporter), std::string(seed.evidence)}));
  }
  EXPECT_EQ(rows[2], (Row{"3", "phish.example", std::nullopt, std::nullopt}));
  // Each evidence link names the VirusTotal report of its domain's URL.
  EXPECT_EQ(root_.value("SELECT COUNT(*) FROM phish WHERE Evidence = CONCAT("
                        "'https://www.virustotal.com/gui/url/', "
                        "SHA2(CONCAT('http://', Domain, '/'), 256), '?nocache=1')"),
            "2");
}

TEST_F(PhishStoreServerTest, SendsTheStatementsAsWrittenAndPreparesEachDomainOnTheServer) {
  root_.run("SET GLOBAL log_output = 'TABLE'");
  root_.run("TRUNCATE TABLE mysql.general_log");
  root_.run("SET GLOBAL general_log = 1");
  {
    auto store = PhishStore::open(serverSettings());
    ASSERT_TRUE(store.has_value()) << store.error();
    ASSERT_TRUE(store->verify().has_value());
    ASSERT_TRUE(store->deleteAllRows().has_value());
    ASSERT_TRUE(store->resetAutoIncrement().has_value());
    for (const auto& row : store::kSeedRows) ASSERT_TRUE(store->insertSeedRow(row).has_value());
    ASSERT_TRUE(store->insertDomain("one.example").has_value());
    ASSERT_TRUE(store->insertDomain("two.example").has_value());
    (void)store->close();
  }
  ASSERT_TRUE(eventually([&] { return storeSessions().empty(); }));
  root_.run("SET GLOBAL general_log = 0");

  const std::string user_host = "user_host LIKE '" + environment("TEST_DB_USER") + "[%'";
  // One connection, made by verify, carried every statement.
  const auto threads =
      root_.rows("SELECT DISTINCT thread_id FROM mysql.general_log WHERE " + user_host);
  ASSERT_EQ(threads.size(), 1u);
  // The log keeps its rows in the order in which they were written.
  std::vector<std::string> commands;
  for (const Row& row : root_.rows("SELECT command_type, CONVERT(argument USING utf8mb4) "
                                   "FROM mysql.general_log WHERE thread_id = " +
                                   threads[0][0].value_or("0"))) {
    const std::string type = row[0].value_or("");
    // The server spells out an execute with its values; only the prepared
    // text shows what the client sent.
    if (type == "Connect" || type == "Execute" || type == "Close stmt" || type == "Quit") {
      commands.push_back(type);
    } else {
      commands.push_back(type + ": " + row[1].value_or(""));
    }
  }
  // The server logs a statement without its closing semicolon.
  auto seed_insert = [](const store::SeedRow& row) {
    return "Query: INSERT INTO phish (Domain, Reporter, Evidence) VALUES ('" +
           std::string(row.domain) + "', '" + std::string(row.reporter) + "', '" +
           std::string(row.evidence) + "')";
  };
  const std::vector<std::string> expected = {
      "Connect",
      "Query: SET NAMES utf8mb4 COLLATE utf8mb4_general_ci",
      "Query: DELETE FROM phish",
      "Query: ALTER TABLE phish AUTO_INCREMENT = 0",
      seed_insert(store::kSeedRows[0]),
      seed_insert(store::kSeedRows[1]),
      "Prepare: INSERT INTO phish (Domain) VALUES (?)",
      "Execute",
      "Close stmt",
      "Prepare: INSERT INTO phish (Domain) VALUES (?)",
      "Execute",
      "Close stmt",
      "Quit",
  };
  EXPECT_EQ(commands, expected);
}

TEST_F(PhishStoreServerTest, DomainsAreStoredExactlyAsGiven) {
  const std::vector<std::string> domains = {"it's; -- x",
                                            "",
                                            "'); DROP TABLE phish; --",
                                            "back\\slash",
                                            "\xc3\xbcnicode.example",
                                            std::string("nul\0byte", 8)};
  auto store = PhishStore::open(serverSettings());
  ASSERT_TRUE(store.has_value()) << store.error();
  for (const auto& domain : domains) {
    auto inserted = store->insertDomain(domain);
    ASSERT_TRUE(inserted.has_value()) << inserted.error();
    EXPECT_EQ(*inserted, 1);
  }
  std::vector<std::string> stored;
  for (const Row& row : root_.rows("SELECT HEX(Domain) FROM phish ORDER BY Id")) {
    stored.push_back(row[0].value_or("NULL"));
  }
  std::vector<std::string> expected;
  for (const auto& domain : domains) expected.push_back(hex(domain));
  EXPECT_EQ(stored, expected);
}

TEST_F(PhishStoreServerTest, ServerErrorsReadAsNumberStateAndMessage) {
  root_.run("CREATE DATABASE IF NOT EXISTS emptydb");
  root_.run("CREATE DATABASE IF NOT EXISTS uniquedb");
  root_.run(
      "CREATE TABLE IF NOT EXISTS uniquedb.phish (Id INT AUTO_INCREMENT PRIMARY KEY, "
      "Domain VARCHAR(255) NOT NULL UNIQUE, Reporter TEXT, Evidence TEXT)");
  root_.run("DELETE FROM uniquedb.phish");
  root_.run("GRANT ALL ON emptydb.* TO '" + environment("TEST_DB_USER") + "'@'%'");
  root_.run("GRANT ALL ON uniquedb.* TO '" + environment("TEST_DB_USER") + "'@'%'");

  auto wrong_password = serverSettings();
  wrong_password.password = "not-the-password";
  EXPECT_EQ(verifyError(wrong_password), "Error 1045 (28000): Access denied for user '" +
                                             environment("TEST_DB_USER") +
                                             "'@'127.0.0.1' (using password: YES)");

  auto unknown_database = serverSettings();
  unknown_database.database = "nosuchdb";
  EXPECT_EQ(verifyError(unknown_database), "Error 1044 (42000): Access denied for user '" +
                                               environment("TEST_DB_USER") +
                                               "'@'%' to database 'nosuchdb'");

  // The server ends the sessions of the refused connections in its own time;
  // the count below is of the one session opened after them.
  ASSERT_TRUE(eventually([&] { return storeSessions().empty(); }));

  // A failed statement leaves the connection usable: the next one goes out
  // on it and gets its own answer.
  auto without_table = serverSettings();
  without_table.database = "emptydb";
  auto store = PhishStore::open(without_table);
  ASSERT_TRUE(store.has_value()) << store.error();
  const std::string missing = "Error 1146 (42S02): Table 'emptydb.phish' doesn't exist";
  auto deleted = store->deleteAllRows();
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error(), missing);
  auto inserted = store->insertDomain("x");
  ASSERT_FALSE(inserted.has_value());
  EXPECT_EQ(inserted.error(), missing);
  auto seeded = store->insertSeedRow(store::kSeedRows[0]);
  ASSERT_FALSE(seeded.has_value());
  EXPECT_EQ(seeded.error(), missing);
  EXPECT_EQ(storeSessions().size(), 1u);

  auto with_unique_domain = serverSettings();
  with_unique_domain.database = "uniquedb";
  store = PhishStore::open(with_unique_domain);
  ASSERT_TRUE(store.has_value()) << store.error();
  ASSERT_TRUE(store->insertDomain("dup").has_value());
  auto duplicate = store->insertDomain("dup");
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error(), "Error 1062 (23000): Duplicate entry 'dup' for key 'Domain'");
  ASSERT_TRUE(store->insertSeedRow(store::kSeedRows[0]).has_value());
  auto duplicate_seed = store->insertSeedRow(store::kSeedRows[0]);
  ASSERT_FALSE(duplicate_seed.has_value());
  EXPECT_EQ(duplicate_seed.error(), "Error 1062 (23000): Duplicate entry '" +
                                        std::string(store::kSeedRows[0].domain) +
                                        "' for key 'Domain'");
  auto after = store->insertDomain("after.example");
  ASSERT_TRUE(after.has_value()) << after.error();
  EXPECT_EQ(*after, 1);
  EXPECT_EQ(root_.value("SELECT COUNT(*) FROM uniquedb.phish"), "3");
}

TEST_F(PhishStoreServerTest, ConnectionStringEdgeCasesAgainstTheServer) {
  // A user name is cut at its first colon; the rest joins the password.
  root_.run("CREATE USER IF NOT EXISTS 'cut'@'%' IDENTIFIED BY 'part:secret'");
  root_.run("GRANT ALL ON " + environment("TEST_DB_NAME") + ".* TO 'cut'@'%'");
  auto cut_user = serverSettings();
  cut_user.user = "cut:part";
  cut_user.password = "secret";
  auto cut = PhishStore::open(cut_user);
  ASSERT_TRUE(cut.has_value()) << cut.error();
  auto cut_verified = cut->verify();
  EXPECT_TRUE(cut_verified.has_value()) << cut_verified.error();

  // Without a database the session has no default one.
  auto no_database = serverSettings();
  no_database.database = "";
  auto without = PhishStore::open(no_database);
  ASSERT_TRUE(without.has_value()) << without.error();
  auto without_verified = without->verify();
  ASSERT_TRUE(without_verified.has_value()) << without_verified.error();
  auto refused = without->deleteAllRows();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Error 1046 (3D000): No database selected");

  // Client options after a "?" are accepted and ignored.
  auto with_options = serverSettings();
  with_options.database += "?tls=true&charset=latin1";
  auto optioned = PhishStore::open(with_options);
  ASSERT_TRUE(optioned.has_value()) << optioned.error();
  auto optioned_count = optioned->insertDomain("optioned.example");
  ASSERT_TRUE(optioned_count.has_value()) << optioned_count.error();
  EXPECT_EQ(root_.value("SELECT COUNT(*) FROM phish WHERE Domain = 'optioned.example'"), "1");

  // A database name with "/" makes the string unreadable.
  auto slashed = serverSettings();
  slashed.database = "phish/db";
  auto unreadable = PhishStore::open(slashed);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error(), store::kUnescapedValueText);
}

TEST_F(PhishStoreServerTest, AddressIsTheHostAndPortExactlyAsGiven) {
  // No default port takes the place of a missing or unusable one.
  for (const std::string port : {"", "0", "3306x", "mysql"}) {
    auto settings = serverSettings();
    settings.port = port;
    EXPECT_EQ(verifyError(settings), store::invalidPortText(settings.host + ":" + port, port));
  }

  // "localhost" and an empty host reach this machine over TCP, not through the
  // Unix socket that the client library would otherwise pick.
  for (const std::string host : {"localhost", ""}) {
    auto settings = serverSettings();
    settings.host = host;
    auto store = PhishStore::open(settings);
    ASSERT_TRUE(store.has_value()) << store.error();
    auto verified = store->verify();
    ASSERT_TRUE(verified.has_value()) << host << ": " << verified.error();
    EXPECT_TRUE(root_
                    .value("SELECT HOST FROM information_schema.PROCESSLIST WHERE USER = '" +
                           environment("TEST_DB_USER") + "'")
                    .starts_with("127.0.0.1:"))
        << host;
  }

  // The client's blocking connect would report "(115)" here.
  auto refused = serverSettings();
  refused.port = closedPort();
  EXPECT_EQ(verifyError(refused), "Can't connect to server on '127.0.0.1:" + refused.port +
                                      "' (127.0.0.1): Connection refused");
}

TEST_F(PhishStoreServerTest, HostThatLooksLikeAListOrAConnectionStringIsLookedUpAsAName) {
  const std::vector<std::string> hosts = {"127.0.0.1,127.0.0.1",
                                          "host=127.0.0.1;port=" + environment("TEST_DB_PORT"),
                                          "aurora://127.0.0.1"};
  // A name that the resolver does not know ends the connect with its failure.
  {
    std::map<std::string, std::string> unknown;
    for (const auto& host : hosts) unknown[host] = "";
    const FixtureResolver resolver(unknown);
    for (const auto& host : hosts) {
      auto settings = serverSettings();
      settings.host = host;
      const std::string error = verifyError(settings);
      EXPECT_TRUE(error.starts_with("Unknown server host '" + host + "' (")) << error;
    }
    EXPECT_EQ(resolver.lookups(), hosts);
  }
  // One that it knows as this machine reaches the server: the client library
  // is handed the address, not the text, which it never looks up itself.
  {
    std::map<std::string, std::string> loopback;
    for (const auto& host : hosts) loopback[host] = "127.0.0.1";
    const FixtureResolver resolver(loopback);
    for (const auto& host : hosts) {
      auto settings = serverSettings();
      settings.host = host;
      EXPECT_EQ(verifyError(settings), "verify succeeded") << host;
    }
    EXPECT_EQ(resolver.lookups(), hosts);
  }
}

TEST_F(PhishStoreServerTest, EmptyUserIsRefusedRatherThanReplacedByTheLoginName) {
  auto settings = serverSettings();
  settings.user = "";
  settings.password = "";
  EXPECT_EQ(verifyError(settings), store::kEmptyUserText);
}

TEST_F(PhishStoreServerTest, IdleConnectionKilledByTheServerIsReplaced) {
  root_.run("INSERT INTO phish (Domain) VALUES ('a'), ('b')");
  auto store = PhishStore::open(serverSettings());
  ASSERT_TRUE(store.has_value()) << store.error();
  ASSERT_TRUE(store->verify().has_value());
  const auto before = storeSessions();
  ASSERT_EQ(before.size(), 1u);

  root_.run("KILL CONNECTION " + before[0]);
  ASSERT_TRUE(eventually([&] { return storeSessions().empty(); }));

  auto deleted = store->deleteAllRows();
  ASSERT_TRUE(deleted.has_value()) << deleted.error();
  EXPECT_EQ(*deleted, 2);
  const auto after = storeSessions();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0], before[0]);
}

TEST_F(PhishStoreServerTest, StatementCutOffAfterItWasSentIsNotRetried) {
  root_.run("INSERT INTO phish (Domain) VALUES ('a'), ('b')");
  auto store = PhishStore::open(serverSettings());
  ASSERT_TRUE(store.has_value()) << store.error();
  ASSERT_TRUE(store->verify().has_value());
  const std::string session = storeSessions().at(0);

  // The delete waits behind a table lock until its session is killed.
  RootSession locker;
  locker.run("LOCK TABLES phish WRITE");
  std::expected<std::int64_t, std::string> deleted;
  std::thread waiting([&] { deleted = store->deleteAllRows(); });
  const bool blocked = eventually([&] {
    return root_.value("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + session +
                       " AND INFO = 'DELETE FROM phish'") == "1";
  });
  root_.run("KILL CONNECTION " + session);
  waiting.join();
  locker.run("UNLOCK TABLES");
  ASSERT_TRUE(blocked);

  ASSERT_FALSE(deleted.has_value());
  EXPECT_FALSE(deleted.error().empty());
  EXPECT_EQ(root_.value("SELECT COUNT(*) FROM phish"), "2");
  // The handle stays usable; the next statement goes out on a new connection.
  auto again = store->deleteAllRows();
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, 2);
}

TEST_F(PhishStoreServerTest, RefusedAuthenticationPluginGivesCleanText) {
  // The server asks for the pre-4.1 scramble only with secure_auth off.
  root_.run("SET GLOBAL secure_auth = 0");
  root_.run(
      "CREATE USER IF NOT EXISTS 'oldauth'@'%' IDENTIFIED VIA mysql_old_password "
      "USING '378b243e220ca493'");
  auto settings = serverSettings();
  settings.user = "oldauth";
  settings.password = "password";
  const std::string error = verifyError(settings);
  root_.run("SET GLOBAL secure_auth = 1");

  EXPECT_EQ(error, store::libraryErrorText(5010, "HY000", ""));
  EXPECT_TRUE(std::all_of(error.begin(), error.end(), [](unsigned char c) {
    return c >= 0x20 && c < 0x7F;
  })) << hex(error);
}

TEST_F(PhishStoreServerTest, ServerErrorInPlaceOfTheGreetingHasNoSqlState) {
  const std::string limit = root_.value("SELECT @@GLOBAL.max_connections");
  root_.run("SET GLOBAL max_connections = 10");
  // Root may take one session beyond the limit; once it has, the server turns
  // every further one away before its greeting.
  std::vector<std::unique_ptr<RootSession>> holders;
  while (holders.size() < 20) {
    holders.push_back(std::make_unique<RootSession>());
    if (!holders.back()->connected()) break;
  }
  const std::string error = verifyError(serverSettings());
  holders.clear();
  root_.run("SET GLOBAL max_connections = " + limit);

  EXPECT_EQ(error, "Error 1040: Too many connections");
}

TEST_F(PhishStoreServerTest, PacketsAreHeldToTheClientsLimit) {
  root_.run("CREATE DATABASE IF NOT EXISTS widedb");
  root_.run(
      "CREATE TABLE IF NOT EXISTS widedb.phish (Id INT AUTO_INCREMENT PRIMARY KEY, "
      "Domain LONGTEXT NOT NULL, Reporter TEXT, Evidence TEXT)");
  root_.run("GRANT ALL ON widedb.* TO '" + environment("TEST_DB_USER") + "'@'%'");
  auto settings = serverSettings();
  settings.database = "widedb";
  auto store = PhishStore::open(settings);
  ASSERT_TRUE(store.has_value()) << store.error();

  // The execute packet adds 18 bytes to a domain of this size.
  const std::size_t largest = store::kMaxPacketBytes - 18;
  auto too_large = store->insertDomain(std::string(largest + 1, 'x'));
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error(),
            store::packetTooLargeText(store::kMaxPacketBytes + 1, store::kMaxPacketBytes));
  auto fits = store->insertDomain(std::string(largest, 'y'));
  ASSERT_TRUE(fits.has_value()) << fits.error();
  EXPECT_EQ(*fits, 1);
  EXPECT_EQ(root_.value("SELECT GROUP_CONCAT(LENGTH(Domain)) FROM widedb.phish"),
            std::to_string(largest));
}

TEST_F(PhishStoreServerTest, DomainOverThePacketLimitFailsAlikeByTextOrByLength) {
  auto store = PhishStore::open(serverSettings());
  ASSERT_TRUE(store.has_value()) << store.error();
  // From the first length whose execute packet is over the limit to lengths
  // whose text the feed does not keep, one rule: the packet's real size.
  const std::size_t first_too_long = store::kMaxPacketBytes - 17;
  std::vector<std::size_t> lengths;
  for (std::size_t length = first_too_long; length <= store::kMaxPacketBytes + 1; ++length) {
    lengths.push_back(length);
  }
  lengths.push_back(5'000'000);
  for (const std::size_t length : lengths) {
    const std::string expected =
        store::packetTooLargeText(length + 18, store::kMaxPacketBytes);
    auto by_text = store->insertDomain(std::string(length, 'x'));
    ASSERT_FALSE(by_text.has_value()) << length;
    EXPECT_EQ(by_text.error(), expected);
    auto by_length = store->insertDomainOfLength(length);
    ASSERT_FALSE(by_length.has_value()) << length;
    EXPECT_EQ(by_length.error(), expected);
  }
  // A length that fits cannot stand for its text.
  auto fits = store->insertDomainOfLength(first_too_long - 1);
  ASSERT_FALSE(fits.has_value());
  EXPECT_EQ(fits.error(), "Can't insert a domain of 4194286 bytes: its text was not kept");
  // Nothing was sent, so the session is as good as before.
  auto after = store->insertDomain("after.example");
  ASSERT_TRUE(after.has_value()) << after.error();
  EXPECT_EQ(root_.value("SELECT GROUP_CONCAT(Domain) FROM phish"), "after.example");
}

TEST_F(PhishStoreServerTest, CloseReleasesTheConnection) {
  auto store = PhishStore::open(serverSettings());
  ASSERT_TRUE(store.has_value()) << store.error();
  ASSERT_TRUE(store->verify().has_value());
  ASSERT_EQ(storeSessions().size(), 1u);
  EXPECT_TRUE(store->close().has_value());
  EXPECT_TRUE(eventually([&] { return storeSessions().empty(); }));
  auto after = store->deleteAllRows();
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error(), store::kStoreClosedText);
}

}  // namespace
