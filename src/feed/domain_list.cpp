#include "feed/domain_list.h"

#include <algorithm>

namespace feed {
namespace {

// Large enough that blocks are few, small enough that the last one's unused
// part is no matter.
constexpr std::size_t kBlockBytes = 1 << 20;

}  // namespace

void DomainList::append(std::string_view domain) {
  appendPiece(domain);
  endDomain();
}

void DomainList::appendPiece(std::string_view piece) {
  if (piece.empty()) return;
  if (blocks_.empty() || blocks_.back().text.capacity() - blocks_.back().text.size() < piece.size()) {
    startBlock(piece.size());
  }
  blocks_.back().text.append(piece);
  pending_bytes_ += piece.size();
}

void DomainList::endDomain() {
  ends_.push_back(blocks_.empty() ? 0 : static_cast<std::uint32_t>(blocks_.back().text.size()));
  pending_bytes_ = 0;
}

void DomainList::startBlock(std::size_t extra) {
  // A domain longer than a block gets a block of twice its length, so that
  // one that keeps growing is moved a few times only.
  const std::size_t needed = pending_bytes_ + extra;
  Block block{.text = {}, .first_domain = ends_.size()};
  block.text.reserve(std::max(kBlockBytes, needed > kBlockBytes ? 2 * needed : needed));
  if (pending_bytes_ > 0) {
    std::string& old_text = blocks_.back().text;
    block.text.append(old_text, old_text.size() - pending_bytes_);
    old_text.resize(old_text.size() - pending_bytes_);
  }
  blocks_.push_back(std::move(block));
}

std::string_view DomainList::operator[](std::size_t index) const {
  // The domain is in the last block that starts at or before it; before the
  // first block there are only empty domains.
  auto block = std::ranges::upper_bound(blocks_, index, {}, &Block::first_domain);
  if (block == blocks_.begin()) return {};
  --block;
  const std::size_t begin = index == block->first_domain ? 0 : ends_[index - 1];
  return std::string_view(block->text).substr(begin, ends_[index] - begin);
}

}  // namespace feed
