#include "store/connection.h"

#include <errmsg.h>
#include <mysql.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "store/accepted_plugins.h"
#include "store/affected_rows.h"
#include "store/store_errors.h"
#include "store/tcp_address.h"

namespace store {
namespace {

// The character set option takes no collation name, so the collation is set
// once the session is up.
constexpr char kSetCollation[] = "SET NAMES utf8mb4 COLLATE utf8mb4_general_ci";
// The stack on which the library runs the non-blocking connect (see
// connectHandle).
constexpr std::size_t kConnectStackBytes = 1 << 20;

struct StatementCloser {
  void operator()(MYSQL_STMT* statement) const { mysql_stmt_close(statement); }
};

// TLS off, whatever the library's defaults: version 3.4 built from its own
// source requires TLS and checks the server's certificate unless told not to
// (and reads MARIADB_TLS_DISABLE_PEER_VERIFICATION to decide), 3.3 does
// neither. Both read the same options, and with TLS off the
// caching_sha2_password plugin knows the connection to be unencrypted and
// sends the password only RSA-encrypted. A client key, certificate, trust
// store or cipher list would turn TLS on again, so each is cleared; a pinned
// fingerprint would too, so none is set. Enforcement is set last, so that no
// option set before it leaves TLS on.
bool setPlainTcp(MYSQL* mysql) {
  const my_bool off = 0;
  for (const mysql_option path :
       {MYSQL_OPT_SSL_KEY, MYSQL_OPT_SSL_CERT, MYSQL_OPT_SSL_CA, MYSQL_OPT_SSL_CAPATH,
        MYSQL_OPT_SSL_CIPHER, MYSQL_OPT_SSL_CRL, MYSQL_OPT_SSL_CRLPATH}) {
    if (mysql_optionsv(mysql, path, nullptr) != 0) return false;
  }
  return mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off) == 0 &&
         mysql_optionsv(mysql, MYSQL_OPT_SSL_ENFORCE, &off) == 0;
}

// A handle that carries the client settings. No time limits are set, the
// library reads no option file unless asked to, and TCP keep-alive is on by
// its own default. Automatic reconnection is off, so that a statement is
// never sent twice.
std::expected<Handle, std::string> newHandle() {
  Handle handle(mysql_init(nullptr));
  if (!handle) return std::unexpected(std::string(kOutOfMemoryText));
  MYSQL* mysql = handle.get();
  const unsigned int tcp = MYSQL_PROTOCOL_TCP;
  const unsigned int no_local_files = 0;  // no server may ask for a local file
  const my_bool no_reconnect = 0;
  // The library holds what it reads to this limit once the handshake is over
  // (the handshake itself announces a fixed 1 MiB), but not what it sends, so
  // the statements below check their own packets.
  const std::size_t max_packet = kMaxPacketBytes;
  const std::size_t connect_stack = kConnectStackBytes;
  const bool failed = mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &tcp) || !setPlainTcp(mysql) ||
                      mysql_optionsv(mysql, MARIADB_OPT_RESTRICTED_AUTH, kAcceptedPlugins) ||
                      mysql_optionsv(mysql, MYSQL_OPT_LOCAL_INFILE, &no_local_files) ||
                      mysql_optionsv(mysql, MYSQL_OPT_RECONNECT, &no_reconnect) ||
                      mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4") ||
                      mysql_optionsv(mysql, MYSQL_INIT_COMMAND, kSetCollation) ||
                      mysql_optionsv(mysql, MYSQL_OPT_MAX_ALLOWED_PACKET, &max_packet) ||
                      mysql_optionsv(mysql, MYSQL_OPT_NONBLOCK, &connect_stack);
  if (failed) return std::unexpected(libraryErrorText(mysql_errno(mysql), "", mysql_error(mysql)));
  return handle;
}

// Waits for what the library's non-blocking call asked for and returns what
// occurred, in the library's terms.
int waitForSocket(MYSQL* mysql, int wanted) {
  pollfd entry{mysql_get_socket(mysql), 0, 0};
  if (wanted & MYSQL_WAIT_READ) entry.events |= POLLIN;
  if (wanted & MYSQL_WAIT_WRITE) entry.events |= POLLOUT;
  if (wanted & MYSQL_WAIT_EXCEPT) entry.events |= POLLPRI;
  const int timeout_ms =
      (wanted & MYSQL_WAIT_TIMEOUT) ? static_cast<int>(mysql_get_timeout_value_ms(mysql)) : -1;
  int ready;
  do {
    ready = poll(&entry, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return wanted;  // the library's own next call meets the fault
  if (ready == 0) return MYSQL_WAIT_TIMEOUT;
  int occurred = 0;
  if (entry.revents & (POLLIN | POLLERR | POLLHUP)) occurred |= MYSQL_WAIT_READ;
  if (entry.revents & (POLLOUT | POLLERR | POLLHUP)) occurred |= MYSQL_WAIT_WRITE;
  if (entry.revents & POLLPRI) occurred |= MYSQL_WAIT_EXCEPT;
  return occurred;
}

// Connects through the library's non-blocking interface, for one reason: its
// blocking connect reports every failed TCP connect with the errno of its own
// non-blocking connect() call, EINPROGRESS ("(115)"), whatever the cause, and
// this way round the text names the cause ("Connection refused"). The cost:
// the library runs the whole connect, the handshake and authentication (RSA
// encryption, loading a plugin) included, on a stack that it allocates and
// switches to, which therefore gets 1 MiB rather than its 60 KiB default; a
// debugger or a sanitizer sees that part of the connect on that stack.
bool connectHandle(MYSQL* mysql, const std::string& numeric_host, unsigned int port,
                   const DataSource& source) {
  MYSQL* connected = nullptr;
  // The password is never null: a null one would be taken from $MYSQL_PWD.
  int wanted =
      mysql_real_connect_start(&connected, mysql, numeric_host.c_str(), source.user.c_str(),
                               source.password.c_str(), source.database.c_str(), port, nullptr, 0);
  while (wanted != 0) {
    wanted = mysql_real_connect_cont(&connected, mysql, waitForSocket(mysql, wanted));
  }
  return connected != nullptr;
}

// COM_STMT_EXECUTE with one parameter: command, statement id, flags, iteration
// count, null bitmap, new-parameters flag and type, then the value behind its
// length-encoded size.
std::size_t executePacketBytes(std::size_t value_bytes) {
  const std::size_t size_bytes = value_bytes < 251          ? 1
                                 : value_bytes < (1u << 16) ? 3
                                 : value_bytes < (1u << 24) ? 4
                                                            : 9;
  return 1 + 4 + 1 + 4 + 1 + 1 + 2 + size_bytes + value_bytes;
}

}  // namespace

std::size_t preparedPacketBytes(std::string_view statement, std::size_t parameter_bytes) {
  return std::max(1 + statement.size(), executePacketBytes(parameter_bytes));
}

void HandleCloser::operator()(MYSQL* handle) const { mysql_close(handle); }

std::expected<std::unique_ptr<Connection>, std::string> Connection::open(const DataSource& source) {
  if (source.user.empty()) return std::unexpected(std::string(kEmptyUserText));
  const auto address = parseTcpAddress(source.address);
  if (!address) return std::unexpected(address.error());
  const auto hosts = resolveHost(*address);
  if (!hosts) return std::unexpected(hosts.error());

  std::string first_failure;
  for (const std::string& host : *hosts) {
    auto handle = newHandle();
    if (!handle) return std::unexpected(handle.error());
    MYSQL* mysql = handle->get();
    if (connectHandle(mysql, host, address->port, source)) {
      return std::unique_ptr<Connection>(new Connection(std::move(*handle)));
    }
    // A handle that never saw the server's greeting has no capabilities.
    unsigned long capabilities = 0;
    mariadb_get_infov(mysql, MARIADB_CONNECTION_SERVER_CAPABILITIES, &capabilities);
    const unsigned int number = mysql_errno(mysql);
    const bool tcp_failed =
        capabilities == 0 && (number == CR_CONNECTION_ERROR || number == CR_CONN_HOST_ERROR);
    if (!tcp_failed) {
      // The server answered, so no other address is tried. An error that it
      // sent in place of its greeting carries no SQL state: the server could
      // not yet know that the client reads one.
      return std::unexpected(libraryErrorText(
          number, capabilities == 0 ? "" : mysql_sqlstate(mysql), mysql_error(mysql)));
    }
    if (first_failure.empty()) {
      first_failure = connectFailedText(source.address, host, mysql_error(mysql));
    }
  }
  return std::unexpected(first_failure);
}

Connection::~Connection() = default;

bool Connection::closedByServer() const {
  const int socket = mysql_get_socket(handle_.get());
  pollfd entry{socket, POLLIN, 0};
  int ready;
  do {
    ready = poll(&entry, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return false;
  // An idle session receives nothing. The end of the stream, an error, or
  // bytes nobody asked for (a server that shuts down or kills the session
  // may send an error packet first) all mean that the server has ended it.
  // On Linux EWOULDBLOCK is EAGAIN.
  char byte;
  const ssize_t peeked = recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return !(peeked < 0 && errno == EAGAIN);
}

std::expected<void, std::string> Connection::ping() {
  if (mysql_ping(handle_.get()) != 0) {
    return std::unexpected(handleFailure());
  }
  return {};
}

std::expected<std::int64_t, std::string> Connection::execute(std::string_view statement) {
  const std::size_t packet_bytes = 1 + statement.size();  // command and text
  if (packet_bytes > kMaxPacketBytes) {
    return std::unexpected(packetTooLargeText(packet_bytes, kMaxPacketBytes));
  }
  if (mysql_real_query(handle_.get(), statement.data(), statement.size()) != 0) {
    return std::unexpected(handleFailure());
  }
  if (mysql_field_count(handle_.get()) != 0) {
    // The rows wait unread: nothing else can go out on this session.
    broken_ = true;
    return std::unexpected(std::string(kRowsInsteadOfCountText));
  }
  return affectedRowCount(mysql_affected_rows(handle_.get()));
}

std::expected<std::int64_t, std::string> Connection::executePrepared(std::string_view statement,
                                                                     std::string_view parameter) {
  const std::size_t packet_bytes = preparedPacketBytes(statement, parameter.size());
  if (packet_bytes > kMaxPacketBytes) {
    return std::unexpected(packetTooLargeText(packet_bytes, kMaxPacketBytes));
  }
  const std::unique_ptr<MYSQL_STMT, StatementCloser> prepared(mysql_stmt_init(handle_.get()));
  if (!prepared) {
    return std::unexpected(handleFailure());
  }
  MYSQL_STMT* stmt = prepared.get();

  // Prepare and execute go out together, before the server has said how many
  // parameters the text has, so the count is given beforehand. A server that
  // cannot take both at once (MySQL) gets a prepare, then an execute.
  unsigned int parameter_count = 1;
  unsigned long length = parameter.size();
  static char empty[] = "";
  MYSQL_BIND bind{};
  bind.buffer_type = MYSQL_TYPE_STRING;
  bind.buffer = parameter.empty() ? empty : const_cast<char*>(parameter.data());
  bind.buffer_length = length;
  bind.length = &length;
  const bool failed = mysql_stmt_attr_set(stmt, STMT_ATTR_PREBIND_PARAMS, &parameter_count) ||
                      mysql_stmt_bind_param(stmt, &bind) ||
                      mariadb_stmt_execute_direct(stmt, statement.data(), statement.size()) != 0;
  // A server that counts other than one parameter in the text: the library
  // checks a count above 0 against the one given beforehand and fails with
  // CR_INVALID_PARAMETER_NO, which it overwrites with 0 where it prepares
  // before it executes, and takes a count of 0 for a statement to run as it is.
  const unsigned int number = failed ? mysql_stmt_errno(stmt) : 0;
  const bool miscounted = failed ? number == 0 || number == CR_INVALID_PARAMETER_NO
                                 : mysql_stmt_param_count(stmt) != parameter_count;
  if (miscounted) {
    broken_ = true;
    return std::unexpected(std::string(kParameterCountText));
  }
  if (failed) {
    return std::unexpected(failure(number, mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt)));
  }
  if (mysql_stmt_field_count(stmt) != 0) {
    broken_ = true;
    return std::unexpected(std::string(kRowsInsteadOfCountText));
  }
  return affectedRowCount(mysql_stmt_affected_rows(stmt));
}

std::string Connection::handleFailure() {
  return failure(mysql_errno(handle_.get()), mysql_sqlstate(handle_.get()),
                 mysql_error(handle_.get()));
}

std::string Connection::failure(unsigned int number, const char* sqlstate, const char* message) {
  if (isClientError(number)) broken_ = true;
  return libraryErrorText(number, sqlstate, message);
}

}  // namespace store
