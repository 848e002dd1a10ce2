// The feed's domains in feed order, kept compactly, since a big feed holds a
// million of them: each domain's length (one byte below 128) and text, back to
// back in large blocks that are filled and never moved, and where every 256th
// domain starts, for indexing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace feed {

class DomainList {
 private:
  // Where a domain's length starts.
  struct Position {
    std::uint32_t block = 0;
    std::uint32_t offset = 0;
  };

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

    std::string_view operator*() const { return list_->domainAt(position_); }
    Iterator& operator++() {
      position_ = list_->after(position_);
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    // Iterators of one list are equal when they stand at the same domain.
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    friend class DomainList;
    Iterator(const DomainList* list, Position position, std::size_t index)
        : list_(list), position_(position), index_(index) {}

    const DomainList* list_ = nullptr;
    Position position_;
    std::size_t index_ = 0;
  };

  void append(std::string_view domain);

  // A domain that arrives in pieces: appendPiece adds to the domain being
  // read, endDomain completes it. pendingBytes is its length so far. A domain
  // is at most 1 GiB long (the decoder keeps none over 4 MiB).
  void appendPiece(std::string_view piece);
  void endDomain();
  std::size_t pendingBytes() const { return pending_bytes_; }

  std::size_t size() const { return size_; }
  std::string_view operator[](std::size_t index) const;

  Iterator begin() const;
  Iterator end() const { return Iterator(this, {}, size_); }

 private:
  // Makes room for `extra` more bytes of the pending domain and its length,
  // in a new block if the last one is too full; the pending part moves along.
  void makeRoom(std::size_t extra);
  std::string_view domainAt(Position position) const;
  Position after(Position position) const;

  std::vector<std::string> blocks_;  // each filled up to its capacity at most
  std::vector<Position> every_256th_;
  std::size_t size_ = 0;
  std::size_t pending_bytes_ = 0;
};

}  // namespace feed
