// One session with the server, opened with the store's client settings over
// plain TCP, checked before it is reused and closed with the object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "store/connection_string.h"

struct st_mysql;  // MYSQL, the client library's connection handle

namespace store {

// The largest packet the client sends.
inline constexpr std::size_t kMaxPacketBytes = 4 * 1024 * 1024;

// The largest packet of a prepared statement with one string parameter of
// `parameter_bytes`: the prepare, or the execute that carries the value.
std::size_t preparedPacketBytes(std::string_view statement, std::size_t parameter_bytes);

// Closing a handle ends its session and frees it.
struct HandleCloser {
  void operator()(st_mysql* handle) const;
};
using Handle = std::unique_ptr<st_mysql, HandleCloser>;

class Connection {
 public:
  // Tries the numeric addresses of the host in turn until one accepts the TCP
  // connection, then authenticates and selects the database in the handshake.
  static std::expected<std::unique_ptr<Connection>, std::string> open(const DataSource& source);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Whether the server has ended the session while it sat idle.
  bool closedByServer() const;
  // Whether a failure on the client's side, or an answer that the client
  // cannot follow, has left the session unusable.
  bool broken() const { return broken_; }

  std::expected<void, std::string> ping();
  // Sends a text statement and returns the server's affected-row count; an
  // answer without a usable count is an error.
  std::expected<std::int64_t, std::string> execute(std::string_view statement);
  // Prepares the statement, which has one parameter, on the server, executes
  // it once with the parameter bound as a string, and releases it.
  std::expected<std::int64_t, std::string> executePrepared(std::string_view statement,
                                                           std::string_view parameter);

 private:
  explicit Connection(Handle handle) : handle_(std::move(handle)) {}
  // The error text of the last call on the handle.
  std::string handleFailure();
  std::string failure(unsigned int number, const char* sqlstate, const char* message);

  Handle handle_;
  bool broken_ = false;
};

}  // namespace store
