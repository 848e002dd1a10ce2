// Everything the tool does with the database: one handle on a MySQL server and
// the statements the refresh run sends to the phish table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "store/connection_settings.h"
#include "store/seed_rows.h"

namespace store {

class Connection;
struct DataSource;

// The statements return the server's affected-row count, and every operation
// that fails returns the error text that the user sees ("Error %d (%s): %s"
// for server errors).
class PhishStore {
 public:
  // Builds and reads the connection string and applies the client settings.
  // Makes no network traffic.
  static std::expected<PhishStore, std::string> open(const ConnectionSettings& settings);

  PhishStore(PhishStore&& other) noexcept;
  PhishStore& operator=(PhishStore&& other) noexcept;
  PhishStore(const PhishStore&) = delete;
  PhishStore& operator=(const PhishStore&) = delete;
  ~PhishStore();

  // Connects, authenticates, selects the database and pings the server.
  std::expected<void, std::string> verify();

  std::expected<std::int64_t, std::string> deleteAllRows();
  std::expected<std::int64_t, std::string> resetAutoIncrement();
  std::expected<std::int64_t, std::string> insertSeedRow(const SeedRow& row);
  // Prepared on the server, executed once with the domain as its parameter, released.
  std::expected<std::int64_t, std::string> insertDomain(std::string_view domain);
  // A domain known by its length alone, since its text was too long to keep:
  // fails as the insert of a text that long would, with nothing sent.
  std::expected<std::int64_t, std::string> insertDomainOfLength(std::size_t length);

  // Releases the connection. The handle cannot be used afterwards.
  std::expected<void, std::string> close();

 private:
  explicit PhishStore(DataSource source);

  // The idle connection, or a new one when there is none or the server has
  // closed it in the meantime.
  std::expected<Connection*, std::string> idleConnection();
  // Keeps the connection for the next statement unless a failure broke it.
  void keepUnlessBroken();
  std::expected<std::int64_t, std::string> executeText(std::string_view statement);

  std::unique_ptr<const DataSource> source_;
  std::unique_ptr<Connection> connection_;
  bool closed_ = false;
};

}  // namespace store
