// The feed's domains in feed order, kept compactly, since a big feed holds a
// million of them: the text in large blocks that are filled and never moved,
// and four bytes per domain for where it ends in its block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace feed {

class DomainList {
 public:
  // Yields each domain as a view into the list. The views are values, not
  // references, so this is a forward iterator for ranges and C++20
  // algorithms but only an input iterator by the older rules.
  class Iterator {
   public:
    using iterator_concept = std::forward_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;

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

  // A domain that arrives in pieces: appendPiece adds to the domain being
  // read, endDomain completes it. pendingBytes is its length so far. A domain
  // is at most 1 GiB long, so that its block's offsets fit in four bytes (the
  // decoder keeps none over 4 MiB).
  void appendPiece(std::string_view piece);
  void endDomain();
  std::size_t pendingBytes() const { return pending_bytes_; }

  std::size_t size() const { return ends_.size(); }
  std::string_view operator[](std::size_t index) const;

  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }

 private:
  struct Block {
    std::string text;          // domains back to back, never beyond its capacity
    std::size_t first_domain;  // the index of the first domain in text
  };

  // Starts a block that holds the pending domain and at least `extra` more bytes.
  void startBlock(std::size_t extra);

  std::vector<Block> blocks_;
  // Where each domain ends in its block. A deque grows without moving what it
  // holds, so a list of many short domains never needs twice its size.
  std::deque<std::uint32_t> ends_;
  std::size_t pending_bytes_ = 0;
};

}  // namespace feed
