#include "store/affected_rows.h"

#include <limits>

#include "store/store_errors.h"

namespace store {

std::expected<std::int64_t, std::string> affectedRowCount(std::uint64_t reported) {
  if (reported == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(std::string(kNoAffectedRowCountText));
  }
  if (reported > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(affectedRowCountTooLargeText(reported));
  }
  return static_cast<std::int64_t>(reported);
}

}  // namespace store
