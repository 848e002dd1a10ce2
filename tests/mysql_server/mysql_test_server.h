// Starts the MySQL 8 protocol test server (mysql_test_server.py) for one test,
// and reads back what the server recorded of the wire traffic.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace mysql_test {

struct ServerOptions {
  // The account's authentication plugin: caching_sha2_password, sha256_password,
  // mysql_native_password, one a client must refuse (mysql_clear_password,
  // dialog, mysql_old_password), or parsec, which the server asks for and
  // never lets a client in with.
  std::string plugin = "caching_sha2_password";
  // The plugin the greeting names; a MySQL 8 server names its default.
  std::string handshake_plugin = "caching_sha2_password";
  bool cached = false;            // caching_sha2_password: fast path from the start
  bool old_short_switch = false;  // mysql_old_password asked for with the one-byte request
  bool offer_tls = false;         // advertise TLS; a client that asks for it is dropped
  std::string user = "dbupdate";
  std::string password = "Wire-t3st@p:w/(x)";
  std::string database = "phishdb";
  int rows = 0;  // rows in phish when the server starts
};

// One running server process. It listens on 127.0.0.1 on a port of its own
// choosing, and ends with this object, or with the test process if that dies.
class MysqlTestServer {
 public:
  static std::expected<std::unique_ptr<MysqlTestServer>, std::string> start(
      const ServerOptions& options);

  MysqlTestServer(const MysqlTestServer&) = delete;
  MysqlTestServer& operator=(const MysqlTestServer&) = delete;
  ~MysqlTestServer();

  const ServerOptions& options() const { return options_; }
  std::string host() const { return "127.0.0.1"; }
  std::string port() const { return port_; }

  // Every event recorded so far, one JSON object each, in order.
  std::vector<nlohmann::json> events() const;
  // Waits until every connection made so far has ended (commands without an
  // answer, such as closing a statement, are recorded by then), then returns
  // the events. Fails the wait after the timeout and returns what is there.
  std::vector<nlohmann::json> eventsOnceIdle(
      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  MysqlTestServer(ServerOptions options, std::filesystem::path directory);

  ServerOptions options_;
  std::filesystem::path directory_;
  std::string port_;
  int pid_ = -1;
  int stdin_fd_ = -1;  // the server ends when this closes
};

// The events of one kind ("prepare", "execute", ...), in order.
std::vector<nlohmann::json> eventsNamed(const std::vector<nlohmann::json>& events,
                                        const std::string& name);

}  // namespace mysql_test
