#include "feed/domain_list.h"
#include "feed/domain_list_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ranges>
#include <string>
#include <vector>

namespace feed {
namespace {

// What the run and the tests rely on when they walk the list.
static_assert(std::forward_iterator<DomainList::Iterator>);
static_assert(std::ranges::forward_range<const DomainList>);

TEST(DomainListTest, KeepsEveryDomainInOrderWithEmptyOnesInPlace) {
  const std::vector<std::string> domains = {
      "", "a.example", "", std::string("nul\0inside", 10), "b.example", ""};
  DomainList list;
  for (const std::string& domain : domains) list.append(domain);

  ASSERT_EQ(list.size(), domains.size());
  for (std::size_t i = 0; i < domains.size(); ++i) EXPECT_EQ(list[i].text, domains[i]) << i;
  EXPECT_EQ(texts(list), domains);
}

TEST(DomainListTest, EmptyListHasNothingToIterate) {
  const DomainList list;
  EXPECT_EQ(list.size(), 0u);
  EXPECT_EQ(list.begin(), list.end());
}

// Domains of every length, some far longer than a block, some arriving in
// pieces that straddle the end of a block, and empty ones between them.
TEST(DomainListTest, KeepsDomainsWholeAcrossBlocks) {
  std::vector<std::string> domains;
  DomainList list;
  for (std::size_t i = 0; i < 400; ++i) {
    const std::size_t length = i % 50 == 7 ? 3'000'000 + i : (i * 7919) % 40'000;
    std::string domain(length, static_cast<char>('a' + i % 26));
    if (!domain.empty()) domain.front() = '<';
    if (!domain.empty()) domain.back() = '>';
    for (std::size_t at = 0; at < domain.size(); at += 4093) {
      list.appendPiece(std::string_view(domain).substr(at, 4093));
    }
    EXPECT_EQ(list.pendingBytes(), domain.size()) << i;
    list.endDomain();
    EXPECT_EQ(list.pendingBytes(), 0u) << i;
    domains.push_back(std::move(domain));
  }
  ASSERT_EQ(list.size(), domains.size());
  for (std::size_t i = 0; i < domains.size(); ++i) {
    ASSERT_EQ(list[i].text, domains[i]) << i;
  }
  EXPECT_EQ(texts(list), domains);
}

// Domains over the longest kept length, arriving in pieces among others that
// are kept, some in the same block: each is listed by its length, and the
// domains around it, and the index past it, stay as they were.
TEST(DomainListTest, ListsDomainsTooLongToKeepByTheirLengthAlone) {
  constexpr std::size_t kLongest = DomainList::kLongestKeptBytes;
  const std::size_t long_lengths[] = {kLongest + 1, kLongest, 10 * kLongest, 700'000,
                                      kLongest - 1, 5'000'000};
  const auto length_of = [&](std::size_t i) {
    return i % 100 < std::size(long_lengths) ? long_lengths[i % 100] : i % 90;
  };
  const auto letter_of = [](std::size_t i) { return static_cast<char>('a' + i % 26); };
  constexpr std::size_t kCount = 300;
  DomainList list;
  const std::string piece(65536, ' ');
  for (std::size_t i = 0; i < kCount; ++i) {
    const std::size_t length = length_of(i);
    const std::string letters(std::min(piece.size(), length), letter_of(i));
    for (std::size_t sent = 0; sent < length; sent += letters.size()) {
      list.appendPiece(std::string_view(letters).substr(0, std::min(letters.size(), length - sent)));
    }
    EXPECT_EQ(list.pendingBytes(), length) << i;
    list.endDomain();
  }
  ASSERT_EQ(list.size(), kCount);
  const auto check = [&](std::size_t i, const Domain& domain) {
    const std::size_t length = length_of(i);
    EXPECT_EQ(domain.length, length) << i;
    EXPECT_EQ(domain.kept, length <= kLongest) << i;
    const std::size_t text_bytes = domain.kept ? length : 0;
    EXPECT_EQ(domain.text.size(), text_bytes) << i;
    EXPECT_TRUE(std::ranges::all_of(domain.text, [&](char c) { return c == letter_of(i); })) << i;
  };
  std::size_t i = 0;
  for (const Domain& domain : list) check(i++, domain);
  EXPECT_EQ(i, kCount);
  for (const std::size_t at : {0u, 1u, 2u, 255u, 256u, 257u, 299u}) check(at, list[at]);
}

}  // namespace
}  // namespace feed
