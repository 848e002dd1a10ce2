#include "feed/domain_list.h"

#include <algorithm>

namespace feed {
namespace {

// Large enough that blocks are few; the unused end of the last one is never
// touched, so it costs no memory.
constexpr std::size_t kBlockBytes = 1 << 20;
// Every this many domains, the list notes where one starts.
constexpr std::size_t kIndexStride = 256;
// An entry's length is written seven bits to a byte, the high bit saying that
// another byte follows: ten bytes at most for 64 bits. Its lowest bit says
// that the text was not kept (and does not follow), the others are the length.
constexpr std::size_t kLongestLength = 10;

std::size_t writeLength(std::size_t length, char* out) {
  std::size_t used = 0;
  do {
    const auto low = static_cast<unsigned char>(length & 0x7F);
    length >>= 7;
    out[used++] = static_cast<char>(length != 0 ? low | 0x80 : low);
  } while (length != 0);
  return used;
}

// The length at the front of `text`, and how many bytes it takes.
std::pair<std::size_t, std::size_t> readLength(std::string_view text) {
  std::size_t length = 0;
  std::size_t used = 0;
  unsigned char byte = 0;
  do {
    byte = static_cast<unsigned char>(text[used]);
    length |= std::size_t{byte & 0x7Fu} << (7 * used);
    ++used;
  } while ((byte & 0x80) != 0);
  return {length, used};
}

}  // namespace

void DomainList::append(std::string_view domain) {
  appendPiece(domain);
  endDomain();
}

void DomainList::appendPiece(std::string_view piece) {
  if (piece.empty()) return;
  if (pending_kept_ && pending_bytes_ + piece.size() > kLongestKeptBytes) dropPendingText();
  if (pending_kept_) {
    makeRoom(piece.size());
    blocks_.back().append(piece);
  }
  pending_bytes_ += piece.size();
}

void DomainList::endDomain() {
  makeRoom(0);
  std::string& block = blocks_.back();
  const std::size_t start = block.size() - heldBytes();
  char length[kLongestLength];
  const std::size_t entry = pending_bytes_ << 1 | (pending_kept_ ? 0u : 1u);
  // Within the capacity that makeRoom left, so the text moves up in place.
  block.insert(start, length, writeLength(entry, length));
  if (size_ % kIndexStride == 0) {
    every_256th_.push_back(
        {static_cast<std::uint32_t>(blocks_.size() - 1), static_cast<std::uint32_t>(start)});
  }
  ++size_;
  pending_bytes_ = 0;
  pending_kept_ = true;
}

void DomainList::dropPendingText() {
  std::string& block = blocks_.back();
  block.resize(block.size() - pending_bytes_);
  // A domain this long has mostly moved into a block of its own by now; one
  // that holds nothing else goes at once, and its memory with it.
  if (block.empty()) blocks_.pop_back();
  pending_kept_ = false;
}

void DomainList::makeRoom(std::size_t extra) {
  const std::size_t held = heldBytes();
  const std::size_t needed = held + extra + kLongestLength;
  if (!blocks_.empty() &&
      blocks_.back().capacity() - blocks_.back().size() >= extra + kLongestLength) {
    return;
  }
  // A domain longer than a block gets a block of twice its length, so that
  // one that keeps growing is moved a few times only.
  std::string block;
  block.reserve(needed > kBlockBytes ? 2 * needed : kBlockBytes);
  if (held > 0) {
    std::string& old_block = blocks_.back();
    block.append(old_block, old_block.size() - held);
    old_block.resize(old_block.size() - held);
  }
  blocks_.push_back(std::move(block));
}

DomainList::Iterator DomainList::begin() const {
  return size_ == 0 ? end() : Iterator(this, every_256th_.front(), 0);
}

Domain DomainList::operator[](std::size_t index) const {
  Position position = every_256th_[index / kIndexStride];
  for (std::size_t i = 0; i < index % kIndexStride; ++i) position = after(position);
  return domainAt(position);
}

Domain DomainList::domainAt(Position position) const {
  const std::string_view text = std::string_view(blocks_[position.block]).substr(position.offset);
  const auto [entry, used] = readLength(text);
  const std::size_t length = entry >> 1;
  if ((entry & 1) != 0) return Domain{.text = {}, .length = length, .kept = false};
  return Domain{.text = text.substr(used, length), .length = length};
}

DomainList::Position DomainList::after(Position position) const {
  const std::string_view text = std::string_view(blocks_[position.block]).substr(position.offset);
  const auto [entry, used] = readLength(text);
  const std::size_t text_bytes = (entry & 1) != 0 ? 0 : entry >> 1;
  position.offset += static_cast<std::uint32_t>(used + text_bytes);
  // The next domain is in the next block that holds any: a block can be left
  // empty when its only, unfinished domain moved on.
  while (position.block + 1 < blocks_.size() && position.offset == blocks_[position.block].size()) {
    ++position.block;
    position.offset = 0;
  }
  return position;
}

}  // namespace feed
