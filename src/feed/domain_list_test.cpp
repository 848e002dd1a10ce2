#include "feed/domain_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace feed {
namespace {

TEST(DomainListTest, KeepsEveryDomainInOrderWithEmptyOnesInPlace) {
  const std::vector<std::string> domains = {"", "a.example", "", std::string("nul\0inside", 10),
                                            "b.example", ""};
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

}  // namespace
}  // namespace feed
