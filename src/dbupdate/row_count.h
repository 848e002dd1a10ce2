// The running total of the rows that the domain inserts affected.
#pragma once

#include <cstdint>
#include <optional>

namespace dbupdate {

// total + rows, or nullopt when the sum would pass the range of int64_t: the
// counts come from the server, which may send any 64-bit number.
inline std::optional<std::int64_t> addRowCount(std::int64_t total, std::int64_t rows) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(total, rows, &sum)) return std::nullopt;
  return sum;
}

}  // namespace dbupdate
