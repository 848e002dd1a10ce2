// The store against a MySQL 8 server: every authentication plugin it accepts,
// every one it must refuse, and what goes over the wire in each case.
#include <gtest/gtest.h>
#include <mysql.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "mysql_test_server.h"
#include "store/phish_store.h"
#include "store/seed_rows.h"
#include "store/store_errors.h"

namespace {

using mysql_test::eventsNamed;
using mysql_test::MysqlTestServer;
using mysql_test::ServerOptions;
using Events = std::vector<nlohmann::json>;

constexpr std::uint32_t kClientCompress = 1u << 5;
constexpr std::uint32_t kClientLocalFiles = 1u << 7;
constexpr std::uint32_t kClientSsl = 1u << 11;
constexpr std::uint32_t kClientZstdCompression = 1u << 26;
constexpr int kUtf8mb4GeneralCi = 45;

// The forms of the password that a client may send on an unencrypted
// connection: the scrambles, which the server cannot turn back into it.
const std::set<std::string> kScrambles = {"caching_sha2_password scramble",
                                          "mysql_native_password scramble"};

store::ConnectionSettings settingsFor(const MysqlTestServer& server, const std::string& password) {
  return {server.options().user, password, server.host(), server.port(),
          server.options().database};
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

// Every form of the password that the server found in what the client sent
// while authenticating, whatever the step.
std::set<std::string> passwordFormsSent(const Events& events) {
  std::set<std::string> forms;
  for (const auto& event : events) {
    if (event.contains("password_forms")) {
      for (const auto& form : event["password_forms"]) forms.insert(form.get<std::string>());
    }
  }
  return forms;
}

// Position of each event in the record, for ordering checks.
std::size_t positionOf(const Events& events, const nlohmann::json& wanted) {
  return static_cast<std::size_t>(std::find(events.begin(), events.end(), wanted) -
                                  events.begin());
}

std::string seedStatement(const store::SeedRow& row) {
  return "INSERT INTO phish (Domain, Reporter, Evidence) VALUES ('" + std::string(row.domain) +
         "', '" + std::string(row.reporter) + "', '" + std::string(row.evidence) + "');";
}

struct AcceptedMode {
  std::string name;
  ServerOptions options;
  std::string path;        // how the server let the client in
  bool asks_for_key;       // the client must fetch the RSA key to encrypt the password
};

std::vector<AcceptedMode> acceptedModes() {
  return {
      {"CachingSha2FastPath", {.plugin = "caching_sha2_password", .cached = true}, "fast", false},
      {"CachingSha2FullAuthentication", {.plugin = "caching_sha2_password"}, "full", true},
      {"CachingSha2FullAuthenticationWithTlsOffered",
       {.plugin = "caching_sha2_password", .offer_tls = true}, "full", true},
      {"Sha256Password", {.plugin = "sha256_password"}, "rsa", true},
      {"NativePasswordAfterSwitch", {.plugin = "mysql_native_password"}, "scramble", false},
      {"NativePasswordInGreeting",
       {.plugin = "mysql_native_password", .handshake_plugin = "mysql_native_password"},
       "scramble", false},
  };
}

void PrintTo(const AcceptedMode& mode, std::ostream* out) { *out << mode.name; }

class AcceptedModeTest : public testing::TestWithParam<AcceptedMode> {};

TEST_P(AcceptedModeTest, RunsEveryStatementKindWithTheServersCounts) {
  ServerOptions options = GetParam().options;
  options.rows = 3;
  auto server = MysqlTestServer::start(options);
  ASSERT_TRUE(server.has_value()) << server.error();
  auto store = store::PhishStore::open(settingsFor(**server, options.password));
  ASSERT_TRUE(store.has_value()) << store.error();

  auto verified = store->verify();
  ASSERT_TRUE(verified.has_value()) << verified.error();
  auto deleted = store->deleteAllRows();
  ASSERT_TRUE(deleted.has_value()) << deleted.error();
  EXPECT_EQ(*deleted, 3);
  auto reset = store->resetAutoIncrement();
  ASSERT_TRUE(reset.has_value()) << reset.error();
  EXPECT_EQ(*reset, 0);
  for (const auto& row : store::kSeedRows) {
    auto inserted = store->insertSeedRow(row);
    ASSERT_TRUE(inserted.has_value()) << inserted.error();
    EXPECT_EQ(*inserted, 1);
  }
  const std::vector<std::string> domains = {"phish-one.example", "it's; -- x", "",
                                            "\xc3\xbcnicode.example"};
  for (const auto& domain : domains) {
    auto inserted = store->insertDomain(domain);
    ASSERT_TRUE(inserted.has_value()) << inserted.error();
    EXPECT_EQ(*inserted, 1) << domain;
  }
  (void)store->close();
  const Events events = (*server)->eventsOnceIdle();

  // Authentication: the way the mode asks for, and never the password itself.
  const auto results = eventsNamed(events, "auth_result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0]["ok"].get<bool>());
  EXPECT_EQ(results[0]["path"], GetParam().path);
  EXPECT_EQ(eventsNamed(events, "public_key_sent").size(), GetParam().asks_for_key ? 1u : 0u);
  for (const auto& decryption : eventsNamed(events, "rsa_decryption")) {
    EXPECT_TRUE(decryption["ok"].get<bool>());
  }
  for (const auto& form : passwordFormsSent(events)) {
    EXPECT_TRUE(kScrambles.contains(form)) << "the client sent the " << form;
  }
  EXPECT_TRUE(eventsNamed(events, "tls_request").empty());

  // One connection, made and pinged by verify, carries every statement.
  EXPECT_EQ(eventsNamed(events, "connect").size(), 1u);
  const auto pings = eventsNamed(events, "ping");
  ASSERT_EQ(pings.size(), 1u);

  // The text statements, exactly as written, after the ping.
  std::vector<std::string> statements;
  for (const auto& query : eventsNamed(events, "query")) {
    EXPECT_FALSE(query.contains("error")) << query.dump();
    const auto text = query["text"].get<std::string>();
    if (text.find("phish") != std::string::npos) {
      EXPECT_LT(positionOf(events, pings[0]), positionOf(events, query)) << text;
      statements.push_back(text);
    }
  }
  EXPECT_EQ(statements, (std::vector<std::string>{"DELETE FROM phish;",
                                                  "ALTER TABLE phish AUTO_INCREMENT = 0;",
                                                  seedStatement(store::kSeedRows[0]),
                                                  seedStatement(store::kSeedRows[1])}));

  // Each domain: prepared, executed once with the domain bound, released, and
  // only then the next one.
  const auto prepares = eventsNamed(events, "prepare");
  const auto executes = eventsNamed(events, "execute");
  const auto closes = eventsNamed(events, "close_statement");
  ASSERT_EQ(prepares.size(), domains.size());
  ASSERT_EQ(executes.size(), domains.size());
  ASSERT_EQ(closes.size(), domains.size());
  for (std::size_t i = 0; i < domains.size(); ++i) {
    SCOPED_TRACE(domains[i]);
    EXPECT_EQ(prepares[i]["text"], "INSERT INTO phish (Domain) VALUES (?)");
    EXPECT_EQ(prepares[i]["parameters"], 1);
    const auto id = prepares[i]["statement_id"];
    EXPECT_EQ(executes[i]["statement_id"], id);
    EXPECT_TRUE(executes[i]["known"].get<bool>());
    EXPECT_EQ(executes[i]["affected_rows"], 1);
    ASSERT_EQ(executes[i]["parameters"].size(), 1u);
    EXPECT_FALSE(executes[i]["parameters"][0]["null"].get<bool>());
    EXPECT_EQ(executes[i]["parameters"][0]["hex"], hex(domains[i]));
    EXPECT_EQ(closes[i]["statement_id"], id);
    EXPECT_TRUE(closes[i]["known"].get<bool>());
    EXPECT_LT(positionOf(events, prepares[i]), positionOf(events, executes[i]));
    EXPECT_LT(positionOf(events, executes[i]), positionOf(events, closes[i]));
    if (i + 1 < domains.size()) {
      EXPECT_LT(positionOf(events, closes[i]), positionOf(events, prepares[i + 1]));
    }
  }
  const auto disconnects = eventsNamed(events, "disconnect");
  ASSERT_EQ(disconnects.size(), 1u);
  EXPECT_TRUE(disconnects[0]["open_statements"].empty());
}

TEST_P(AcceptedModeTest, WrongPasswordGivesTheServersError) {
  auto server = MysqlTestServer::start(GetParam().options);
  ASSERT_TRUE(server.has_value()) << server.error();
  auto store = store::PhishStore::open(settingsFor(**server, "not-the-password"));
  ASSERT_TRUE(store.has_value()) << store.error();

  auto verified = store->verify();
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error(),
            "Error 1045 (28000): Access denied for user 'dbupdate'@'127.0.0.1' "
            "(using password: YES)");
  const Events events = (*server)->eventsOnceIdle();
  for (const auto& form : passwordFormsSent(events)) {
    EXPECT_TRUE(kScrambles.contains(form)) << "the client sent the " << form;
  }
  EXPECT_TRUE(eventsNamed(events, "query").empty());
}

INSTANTIATE_TEST_SUITE_P(Plugins, AcceptedModeTest, testing::ValuesIn(acceptedModes()),
                         [](const auto& test) { return test.param.name; });

struct RefusedMode {
  std::string name;
  ServerOptions options;
};

std::vector<RefusedMode> refusedModes() {
  return {
      {"ClearPasswordSwitch", {.plugin = "mysql_clear_password"}},
      {"DialogSwitch", {.plugin = "dialog"}},
      {"OldPasswordSwitch", {.plugin = "mysql_old_password"}},
      {"OldPasswordOneByteSwitch", {.plugin = "mysql_old_password", .old_short_switch = true}},
      {"ClearPasswordInGreeting",
       {.plugin = "mysql_clear_password", .handshake_plugin = "mysql_clear_password"}},
      {"DialogInGreeting", {.plugin = "dialog", .handshake_plugin = "dialog"}},
      {"OldPasswordInGreeting",
       {.plugin = "mysql_old_password", .handshake_plugin = "mysql_old_password"}},
  };
}

void PrintTo(const RefusedMode& mode, std::ostream* out) { *out << mode.name; }

class RefusedModeTest : public testing::TestWithParam<RefusedMode> {};

TEST_P(RefusedModeTest, FailsWithReadableTextAndSendsNoPassword) {
  const ServerOptions& options = GetParam().options;
  auto server = MysqlTestServer::start(options);
  ASSERT_TRUE(server.has_value()) << server.error();
  auto store = store::PhishStore::open(settingsFor(**server, options.password));
  ASSERT_TRUE(store.has_value()) << store.error();

  auto verified = store->verify();
  ASSERT_FALSE(verified.has_value());
  const std::string& message = verified.error();
  EXPECT_FALSE(message.empty());
  EXPECT_TRUE(std::all_of(message.begin(), message.end(),
                          [](unsigned char c) { return c >= 0x20 && c < 0x7F; }))
      << "not clean text: " << hex(message);

  const Events events = (*server)->eventsOnceIdle();
  // Nothing at all came back for the refused plugin.
  for (const auto& packet : eventsNamed(events, "auth_packet")) {
    EXPECT_TRUE(packet["closed"].get<bool>()) << "the client answered: " << packet.dump();
  }
  if (options.handshake_plugin == options.plugin) {
    // Refused before the client sent its handshake response.
    EXPECT_TRUE(eventsNamed(events, "handshake_response").empty());
    EXPECT_EQ(eventsNamed(events, "no_handshake_response").size(), 1u);
  } else {
    // The handshake response carries only the greeting plugin's scramble,
    // computed before the server asked for another plugin.
    const auto responses = eventsNamed(events, "handshake_response");
    ASSERT_EQ(responses.size(), 1u);
    for (const auto& form : responses[0]["password_forms"]) {
      EXPECT_EQ(form, "caching_sha2_password scramble");
    }
  }
  for (const auto& form : passwordFormsSent(events)) {
    EXPECT_TRUE(kScrambles.contains(form)) << "the client sent the " << form;
  }
  for (const auto& result : eventsNamed(events, "auth_result")) {
    EXPECT_FALSE(result["ok"].get<bool>());
  }
}

INSTANTIATE_TEST_SUITE_P(Plugins, RefusedModeTest, testing::ValuesIn(refusedModes()),
                         [](const auto& test) { return test.param.name; });

// Why the client library can load the plugin of that name, or the
// library's own text for why it cannot: it looks for the plugin's file in its
// plugin folder.
std::expected<void, std::string> libraryLoadsPlugin(const char* name) {
  // The authentication type of the library's plugin interface; its header
  // that names it cannot be included on its own in every release.
  constexpr int kAuthenticationPlugin = 2;
  MYSQL* mysql = mysql_init(nullptr);
  if (mysql == nullptr) return std::unexpected(std::string("out of memory"));
  const bool loaded =
      mysql_load_plugin(mysql, name, kAuthenticationPlugin, 0) != nullptr;
  const std::string error = mysql_error(mysql);
  mysql_close(mysql);
  if (!loaded) return std::unexpected(error);
  return {};
}

// parsec is accepted, but a client library without its plugin (3.3 has no
// parsec.so) cannot answer; the text says so and nothing of the password goes
// out.
TEST(Mysql8AuthenticationTest, ParsecWithoutTheLibrarysPluginSaysSo) {
  if (libraryLoadsPlugin("parsec")) {
    GTEST_SKIP() << "this client library has the parsec plugin; the real server's test covers it";
  }
  auto server = MysqlTestServer::start({.plugin = "parsec"});
  ASSERT_TRUE(server.has_value()) << server.error();
  auto store = store::PhishStore::open(settingsFor(**server, (*server)->options().password));
  ASSERT_TRUE(store.has_value()) << store.error();

  auto verified = store->verify();
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error(), store::missingPluginText("parsec"));
  const Events events = (*server)->eventsOnceIdle();
  ASSERT_EQ(eventsNamed(events, "auth_switch").size(), 1u);
  // At most an empty answer, which the library sends in place of the plugin's.
  for (const auto& packet : eventsNamed(events, "auth_packet")) {
    EXPECT_TRUE(packet["closed"].get<bool>() || packet["data"] == "") << packet.dump();
  }
  for (const auto& form : passwordFormsSent(events)) {
    EXPECT_TRUE(kScrambles.contains(form)) << "the client sent the " << form;
  }
}

TEST(Mysql8HandshakeTest, CarriesTheClientSettings) {
  auto server = MysqlTestServer::start({.offer_tls = true});
  ASSERT_TRUE(server.has_value()) << server.error();
  auto store = store::PhishStore::open(settingsFor(**server, (*server)->options().password));
  ASSERT_TRUE(store.has_value()) << store.error();
  auto verified = store->verify();
  ASSERT_TRUE(verified.has_value()) << verified.error();
  (void)store->close();

  const auto responses = eventsNamed((*server)->eventsOnceIdle(), "handshake_response");
  ASSERT_EQ(responses.size(), 1u);
  const auto& response = responses[0];
  const auto capabilities = response["capabilities"].get<std::uint32_t>();
  EXPECT_EQ(capabilities & kClientSsl, 0u) << "plain TCP, even when the server offers TLS";
  EXPECT_EQ(capabilities & (kClientCompress | kClientZstdCompression), 0u);
  EXPECT_EQ(capabilities & kClientLocalFiles, 0u) << "no server may ask for a local file";
  EXPECT_EQ(response["charset"], kUtf8mb4GeneralCi);
  EXPECT_EQ(response["user"], "dbupdate");
  EXPECT_EQ(response["database"], "phishdb");
  EXPECT_EQ(response["plugin"], "caching_sha2_password");
}

}  // namespace

namespace {

// A MySQL server takes the prepare on its own, and its refusal is the error,
// whatever the library knows of the statement's parameters by then.
TEST(Mysql8StatementTest, RefusedPrepareGivesTheServersError) {
  auto server = MysqlTestServer::start({});
  ASSERT_TRUE(server.has_value()) << server.error();
  auto settings = settingsFor(**server, (*server)->options().password);
  settings.database = "";
  auto store = store::PhishStore::open(settings);
  ASSERT_TRUE(store.has_value()) << store.error();

  auto inserted = store->insertDomain("x.example");
  ASSERT_FALSE(inserted.has_value());
  EXPECT_EQ(inserted.error(), "Error 1046 (3D000): No database selected");
  // The session goes on: the next statement gets its own answer.
  auto deleted = store->deleteAllRows();
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error(), "Error 1046 (3D000): No database selected");
  (void)store->close();
  EXPECT_EQ(eventsNamed((*server)->eventsOnceIdle(), "connect").size(), 1u);
}

}  // namespace
