/*
 * Opens one root connection in the constructor and sends the tests' SQL over it. A failed connect
 * is only remembered, so connected() has to be checked before the first statement. SQL errors
 * become non-fatal test failures, after which the caller goes on with an empty result.
 */
#include "root_session.h"

#include <gtest/gtest.h>
#include <mysql.h>

#include <cstdlib>

namespace store_test {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable reads as "", since a std::string must not be built from a null pointer.
  return value == nullptr ? "" : value;
}

void RootSession::HandleCloser::operator()(st_mysql* mysql) const { mysql_close(mysql); }

RootSession::RootSession() : mysql_(mysql_init(nullptr)) {
  const std::string socket = environment("TEST_DB_SOCKET");
  const std::string database = environment("TEST_DB_NAME");
  // On Unix, "localhost" with a socket path connects through that socket, so port 0 is not used.
  connected_ = mysql_real_connect(mysql_.get(), "localhost", "root", "", database.c_str(), 0,
                                  socket.c_str(), 0) != nullptr;
}

void RootSession::run(const std::string& statement) {
  if (mysql_real_query(mysql_.get(), statement.data(), statement.size()) != 0) {
    ADD_FAILURE() << statement << ": " << mysql_error(mysql_.get());
    return;
  }
  // A statement that returns rows has them drained.
  if (MYSQL_RES* result = mysql_store_result(mysql_.get())) mysql_free_result(result);
}

std::vector<std::vector<std::optional<std::string>>> RootSession::rows(const std::string& query) {
  std::vector<std::vector<std::optional<std::string>>> rows;
  if (mysql_real_query(mysql_.get(), query.data(), query.size()) != 0) {
    ADD_FAILURE() << query << ": " << mysql_error(mysql_.get());
    return rows;
  }
  MYSQL_RES* result = mysql_store_result(mysql_.get());
  if (result == nullptr) return rows;
  const unsigned int columns = mysql_num_fields(result);
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    const unsigned long* lengths = mysql_fetch_lengths(result);
    auto& values = rows.emplace_back();
    for (unsigned int i = 0; i < columns; ++i) {
      if (row[i] == nullptr) {
        values.emplace_back(std::nullopt);
      } else {
        // The explicit length keeps zero bytes inside a value. The copy is needed because the
        // row's memory goes with the result.
        values.emplace_back(std::string(row[i], lengths[i]));
      }
    }
  }
  mysql_free_result(result);
  return rows;
}

std::string RootSession::value(const std::string& query) {
  const auto found = rows(query);
  // No row, and NULL in the first column, both give "", so a caller can't tell them from an empty
  // string.
  if (found.empty() || found[0].empty() || !found[0][0]) return "";
  return *found[0][0];
}

}  // namespace store_test
