// The feed's domains in feed order, kept compactly, since a big feed holds a
// million of them: each domain's length (one byte below 64) and text, back to
// back in large blocks that are filled and never moved, and where every 256th
// domain starts, for indexing. A domain too long for the database client to
// send is listed by its length alone, so that it costs no memory and its
// insert fails in its place, after every domain before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace feed {

// One domain of the list: its text, or, for one too long to keep, its length
// alone.
struct Domain {
  std::string_view text;   // empty when the text was not kept
  std::size_t length = 0;  // the text's length in bytes, kept or not
  bool kept = true;

  bool operator==(const Domain&) const = default;
};

class DomainList {
 private:
  // Where a domain's entry starts: its length, then its text.
  struct Position {
    std::uint32_t block = 0;
    std::uint32_t offset = 0;
  };

 public:
  // The database client sends no packet over 4 MiB, so no longer domain could
  // be stored: the text of a longer one is not kept.
  static constexpr std::size_t kLongestKeptBytes = 4 * 1024 * 1024;

  // Yields each domain, its text as a view into the list. The domains are
  // values, not references, so this is a forward iterator for ranges and
  // C++20 algorithms but only an input iterator by the older rules.
  class Iterator {
   public:
    using iterator_concept = std::forward_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = Domain;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;

    Domain operator*() const { return list_->domainAt(position_); }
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
  // read, endDomain completes it. pendingBytes is its length so far. Once it
  // is longer than kLongestKeptBytes, its text is let go and the rest is only
  // counted.
  void appendPiece(std::string_view piece);
  void endDomain();
  std::size_t pendingBytes() const { return pending_bytes_; }

  std::size_t size() const { return size_; }
  Domain operator[](std::size_t index) const;

  Iterator begin() const;
  Iterator end() const { return Iterator(this, {}, size_); }

 private:
  // Makes room for `extra` more bytes of the pending domain and its length,
  // in a new block if the last one is too full; the pending part moves along.
  void makeRoom(std::size_t extra);
  // Removes the pending domain's text from the last block.
  void dropPendingText();
  // The pending domain's bytes in the last block.
  std::size_t heldBytes() const { return pending_kept_ ? pending_bytes_ : 0; }
  Domain domainAt(Position position) const;
  Position after(Position position) const;

  std::vector<std::string> blocks_;  // each filled up to its capacity at most
  std::vector<Position> every_256th_;
  std::size_t size_ = 0;
  std::size_t pending_bytes_ = 0;
  bool pending_kept_ = true;
};

}  // namespace feed
