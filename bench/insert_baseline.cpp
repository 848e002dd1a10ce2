// The floors that the tool's domain inserts are measured against, on the same
// server and table, one statement and one commit per domain:
//   text      an autocommitted text INSERT per domain: one round trip, the
//             least that one statement per domain can cost;
//   prepared  a server-side prepared INSERT per domain, prepared and executed
//             in one round trip and then released, as the tool's store does,
//             without the rest of the tool.
//
// usage: insert_baseline text|prepared FEED_FILE
// The server comes from TEST_DB_HOST, TEST_DB_PORT, TEST_DB_USER, TEST_DB_PASS
// and TEST_DB_NAME. Prints "rows=R seconds=S cpu_seconds=C" for the insert
// loop alone: its wall time, and the CPU time (user and system) it took.
#include <mysql.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kTextInsertPrefix = "INSERT INTO phish (Domain) VALUES ('";
constexpr std::string_view kPreparedInsert = "INSERT INTO phish (Domain) VALUES (?)";

const char* environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    std::fprintf(stderr, "insert_baseline: %s is not set\n", name);
    std::exit(EXIT_FAILURE);
  }
  return value;
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

[[noreturn]] void fail(const char* error) {
  std::fprintf(stderr, "insert_baseline: %s\n", error);
  std::exit(EXIT_FAILURE);
}

// Building the text is part of the client's work for each row, as binding the
// parameter is for the tool.
long long insertAsText(MYSQL* mysql, const std::string& domain, std::string& statement) {
  statement.assign(kTextInsertPrefix);
  const std::size_t literal_at = statement.size();
  statement.resize(literal_at + 2 * domain.size() + 1);
  const unsigned long literal_bytes =
      mysql_real_escape_string(mysql, statement.data() + literal_at, domain.data(), domain.size());
  statement.resize(literal_at + literal_bytes);
  statement.append("')");
  if (mysql_real_query(mysql, statement.data(), statement.size()) != 0) fail(mysql_error(mysql));
  return static_cast<long long>(mysql_affected_rows(mysql));
}

long long insertPrepared(MYSQL* mysql, const std::string& domain) {
  MYSQL_STMT* statement = mysql_stmt_init(mysql);
  if (statement == nullptr) fail(mysql_error(mysql));
  unsigned int parameter_count = 1;
  unsigned long length = domain.size();
  MYSQL_BIND bind{};
  bind.buffer_type = MYSQL_TYPE_STRING;
  bind.buffer = const_cast<char*>(domain.c_str());
  bind.buffer_length = length;
  bind.length = &length;
  if (mysql_stmt_attr_set(statement, STMT_ATTR_PREBIND_PARAMS, &parameter_count) ||
      mysql_stmt_bind_param(statement, &bind) ||
      mariadb_stmt_execute_direct(statement, kPreparedInsert.data(), kPreparedInsert.size()) != 0) {
    fail(mysql_stmt_error(statement));
  }
  const auto rows = static_cast<long long>(mysql_stmt_affected_rows(statement));
  mysql_stmt_close(statement);
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "text") != 0 && std::strcmp(argv[1], "prepared") != 0)) {
    std::fprintf(stderr, "usage: insert_baseline text|prepared FEED_FILE\n");
    return EXIT_FAILURE;
  }
  const bool as_text = std::strcmp(argv[1], "text") == 0;
  std::ifstream feed_file(argv[2], std::ios::binary);
  const auto domains = nlohmann::json::parse(feed_file).get<std::vector<std::string>>();

  MYSQL* mysql = mysql_init(nullptr);
  const unsigned int tcp = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &tcp);
  // The session the tool has: the same character set and collation.
  mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  mysql_optionsv(mysql, MYSQL_INIT_COMMAND, "SET NAMES utf8mb4 COLLATE utf8mb4_general_ci");
  if (!mysql_real_connect(mysql, environmentValue("TEST_DB_HOST"), environmentValue("TEST_DB_USER"),
                          environmentValue("TEST_DB_PASS"), environmentValue("TEST_DB_NAME"),
                          static_cast<unsigned int>(std::atoi(environmentValue("TEST_DB_PORT"))),
                          nullptr, 0)) {
    fail(mysql_error(mysql));
  }

  std::string statement;
  long long rows = 0;
  const auto started = std::chrono::steady_clock::now();
  const double cpu_at_start = cpuSeconds();
  for (const std::string& domain : domains) {
    rows += as_text ? insertAsText(mysql, domain, statement) : insertPrepared(mysql, domain);
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  const double cpu = cpuSeconds() - cpu_at_start;
  mysql_close(mysql);
  std::printf("rows=%lld seconds=%.6f cpu_seconds=%.6f\n", rows, elapsed.count(), cpu);
  return EXIT_SUCCESS;
}
