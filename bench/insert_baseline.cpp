// The floor that the tool's domain inserts are measured against: the same
// domains as autocommitted text INSERTs, one round trip and one commit each,
// on the same server and table.
//
// usage: insert_baseline FEED_FILE
// The server comes from TEST_DB_HOST, TEST_DB_PORT, TEST_DB_USER, TEST_DB_PASS
// and TEST_DB_NAME. Prints "rows=R seconds=S" for the insert loop alone.
#include <mysql.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

const char* environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    std::fprintf(stderr, "insert_baseline: %s is not set\n", name);
    std::exit(EXIT_FAILURE);
  }
  return value;
}

int failed(MYSQL* mysql) {
  std::fprintf(stderr, "insert_baseline: %s\n", mysql_error(mysql));
  return EXIT_FAILURE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: insert_baseline FEED_FILE\n");
    return EXIT_FAILURE;
  }
  std::ifstream feed_file(argv[1], std::ios::binary);
  const auto domains = nlohmann::json::parse(feed_file).get<std::vector<std::string>>();

  MYSQL* mysql = mysql_init(nullptr);
  const unsigned int tcp = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &tcp);
  // The session the tool has: the same character set and collation.
  mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  mysql_optionsv(mysql, MYSQL_INIT_COMMAND, "SET NAMES utf8mb4 COLLATE utf8mb4_general_ci");
  if (!mysql_real_connect(mysql, environmentValue("TEST_DB_HOST"), environmentValue("TEST_DB_USER"),
                          environmentValue("TEST_DB_PASS"), environmentValue("TEST_DB_NAME"),
                          std::atoi(environmentValue("TEST_DB_PORT")), nullptr, 0)) {
    return failed(mysql);
  }

  constexpr std::string_view kPrefix = "INSERT INTO phish (Domain) VALUES ('";
  std::string statement;
  long long rows = 0;
  const auto started = std::chrono::steady_clock::now();
  for (const std::string& domain : domains) {
    // Building the text is part of the client's work for each row, as binding
    // is for the tool.
    statement.assign(kPrefix);
    const std::size_t literal_at = statement.size();
    statement.resize(literal_at + 2 * domain.size() + 1);
    const unsigned long literal_bytes =
        mysql_real_escape_string(mysql, statement.data() + literal_at, domain.data(), domain.size());
    statement.resize(literal_at + literal_bytes);
    statement.append("')");
    if (mysql_real_query(mysql, statement.data(), statement.size()) != 0) return failed(mysql);
    rows += static_cast<long long>(mysql_affected_rows(mysql));
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  mysql_close(mysql);
  std::printf("rows=%lld seconds=%.6f\n", rows, elapsed.count());
  return EXIT_SUCCESS;
}
