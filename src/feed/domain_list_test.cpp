#include "feed/domain_list.h"

#include <gtest/gtest.h>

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
  for (std::size_t i = 0; i < domains.size(); ++i) EXPECT_EQ(list[i], domains[i]) << i;
  EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), domains);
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
    ASSERT_EQ(list[i], domains[i]) << i;
  }
  EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), domains);
}

}  // namespace
}  // namespace feed
