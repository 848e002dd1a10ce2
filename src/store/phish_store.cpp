/*
 * Runs the refresh's statements over at most one connection, which is opened when first needed and
 * kept between calls. An operation that sends something takes the connection from idleConnection,
 * uses it once and then calls keepUnlessBroken, so a broken session is dropped and the next call
 * opens another. After close every such operation fails with the same text.
 */
#include "store/phish_store.h"

#include <memory>
#include <utility>

#include "store/connection.h"
#include "store/connection_string.h"
#include "store/store_errors.h"

namespace store {
namespace {

constexpr std::string_view kDeleteAllRows = "DELETE FROM phish;";
constexpr std::string_view kResetAutoIncrement = "ALTER TABLE phish AUTO_INCREMENT = 0;";
// The domain is bound as a parameter, so a quote in it cannot end the SQL text.
constexpr std::string_view kInsertDomain = "INSERT INTO phish (Domain) VALUES (?)";

// The seed values are constants of the build and hold no quote, so they are
// written into the text as they are.
std::string seedRowInsert(const SeedRow& row) {
  return "INSERT INTO phish (Domain, Reporter, Evidence) VALUES ('" + std::string(row.domain) +
         "', '" + std::string(row.reporter) + "', '" + std::string(row.evidence) + "');";
}

}  // namespace

std::expected<PhishStore, std::string> PhishStore::open(const ConnectionSettings& settings) {
  // Going through the text applies the reading rules to the settings: a user "first:second"
  // connects as "first", with "second:" put in front of the password.
  auto source = readConnectionString(buildConnectionString(settings));
  if (!source) return std::unexpected(source.error());
  return PhishStore(std::move(*source));
}

PhishStore::PhishStore(DataSource source)
    : source_(std::make_unique<const DataSource>(std::move(source))) {}
// The moves and the destructor are defined here because the header only declares Connection and
// DataSource, and the owning pointers need the full types to delete them. A moved-from store has
// lost its source_, so it must not be used for a statement until it is assigned to.
PhishStore::PhishStore(PhishStore&& other) noexcept = default;
PhishStore& PhishStore::operator=(PhishStore&& other) noexcept = default;
PhishStore::~PhishStore() = default;

std::expected<void, std::string> PhishStore::verify() {
  auto connection = idleConnection();
  if (!connection) return std::unexpected(connection.error());
  auto pinged = (*connection)->ping();
  // Comes after the last use of the connection, as it may destroy it; the result holds its own
  // text.
  keepUnlessBroken();
  return pinged;
}

std::expected<std::int64_t, std::string> PhishStore::deleteAllRows() {
  return executeText(kDeleteAllRows);
}

std::expected<std::int64_t, std::string> PhishStore::resetAutoIncrement() {
  return executeText(kResetAutoIncrement);
}

std::expected<std::int64_t, std::string> PhishStore::insertSeedRow(const SeedRow& row) {
  return executeText(seedRowInsert(row));
}

std::expected<std::int64_t, std::string> PhishStore::insertDomain(std::string_view domain) {
  auto connection = idleConnection();
  if (!connection) return std::unexpected(connection.error());
  auto inserted = (*connection)->executePrepared(kInsertDomain, domain);
  keepUnlessBroken();
  return inserted;
}

std::expected<std::int64_t, std::string> PhishStore::insertDomainOfLength(std::size_t length) {
  // Repeats the check of idleConnection, which is not called here because it could open a
  // connection.
  if (closed_) return std::unexpected(std::string(kStoreClosedText));
  const std::size_t packet_bytes = preparedPacketBytes(kInsertDomain, length);
  // The value's size counts with its framing: 4194286 bytes make a packet of 14 + 4 + 4194286 =
  // 4194304, exactly the limit, and one byte more gets the packet error that insertDomain would
  // give.
  if (packet_bytes > kMaxPacketBytes) {
    return std::unexpected(packetTooLargeText(packet_bytes, kMaxPacketBytes));
  }
  return std::unexpected(domainTextNotKeptText(length));
}

std::expected<void, std::string> PhishStore::close() {
  // Destroying the connection ends the session. A second call finds nothing to release and
  // succeeds too.
  connection_.reset();
  closed_ = true;
  return {};
}

std::expected<Connection*, std::string> PhishStore::idleConnection() {
  if (closed_) return std::unexpected(std::string(kStoreClosedText));
  // Checked before each statement: a session that the server killed, shut
  // down or timed out is replaced before anything is sent on it. Once a
  // statement has gone out, its failure is returned and never retried.
  if (connection_ && connection_->closedByServer()) connection_.reset();
  if (!connection_) {
    auto opened = Connection::open(*source_);
    // connection_ stays null after a failed open, so the next operation tries again.
    if (!opened) return std::unexpected(opened.error());
    connection_ = std::move(*opened);
  }
  // The store keeps ownership; the pointer is good until connection_ is reset or replaced.
  return connection_.get();
}

void PhishStore::keepUnlessBroken() {
  // An error sent by the server does not by itself break the session, so the connection outlives a
  // refused statement.
  if (connection_ && connection_->broken()) connection_.reset();
}

std::expected<std::int64_t, std::string> PhishStore::executeText(std::string_view statement) {
  auto connection = idleConnection();
  if (!connection) return std::unexpected(connection.error());
  auto count = (*connection)->execute(statement);
  keepUnlessBroken();
  return count;
}

}  // namespace store
