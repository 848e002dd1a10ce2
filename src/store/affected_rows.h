// The affected-row count of a statement, as the client library reports it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace store {

// The library's count is unsigned and stands for "no count" with its largest
// value, (my_ulonglong)-1; any other value is the server's count as it was
// sent. That count is kept as it is, unless it is too large for a signed one.
std::expected<std::int64_t, std::string> affectedRowCount(std::uint64_t reported);

}  // namespace store
