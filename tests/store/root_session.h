// A root session on the test server's Unix socket, in the test database, to
// set up what a test needs and to look at what the store did.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct st_mysql;

namespace store_test {

// The value of a variable that the test server wrapper exports.
std::string environment(const char* name);

class RootSession {
 public:
  RootSession();
  RootSession(const RootSession&) = delete;
  RootSession& operator=(const RootSession&) = delete;

  // False when the server refused the session.
  bool connected() const { return connected_; }
  // Runs a statement; a failure is recorded as a test failure.
  void run(const std::string& statement);
  // The rows of a query, NULL as std::nullopt.
  std::vector<std::vector<std::optional<std::string>>> rows(const std::string& query);
  // The first column of the first row, "" when there is none.
  std::string value(const std::string& query);

 private:
  struct HandleCloser {
    void operator()(st_mysql* mysql) const;
  };
  std::unique_ptr<st_mysql, HandleCloser> mysql_;
  bool connected_;
};

}  // namespace store_test
