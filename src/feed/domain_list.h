// The feed's domains in feed order, kept compactly: one buffer and the offsets
// of each domain's end, since a big feed holds a million of them.
#pragma once

#include <cstddef>
#include <string_view>

namespace feed {

class DomainList {
 public:
  std::size_t size() const;
  std::string_view operator[](std::size_t index) const;
  // Implementation-defined; the feed client's author fills this in
  // (append, iteration as needed).
};

}  // namespace feed
