// The feed's domains in feed order, kept compactly: one buffer and the offsets
// of each domain's end, since a big feed holds a million of them.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace feed {

class DomainList {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    Iterator() = default;
    Iterator(const DomainList* list, std::size_t index) : list_(list), index_(index) {}

    std::string_view operator*() const { return (*list_)[index_]; }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++index_;
      return before;
    }
    bool operator==(const Iterator& other) const = default;

   private:
    const DomainList* list_ = nullptr;
    std::size_t index_ = 0;
  };

  void append(std::string_view domain);

  std::size_t size() const { return ends_.size(); }
  std::string_view operator[](std::size_t index) const;

  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }

 private:
  std::string text_;               // every domain, back to back
  std::vector<std::size_t> ends_;  // where each domain ends in text_
};

}  // namespace feed
