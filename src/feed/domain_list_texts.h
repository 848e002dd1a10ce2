// For tests: a domain list's texts, for comparing with what a feed sent.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "feed/domain_list.h"

namespace feed {

// The texts of a list in which every domain was kept; a domain known by its
// length alone fails the test that calls this.
inline std::vector<std::string> texts(const DomainList& list) {
  std::vector<std::string> out;
  for (const Domain& domain : list) {
    EXPECT_TRUE(domain.kept) << "domain " << out.size() << " of " << domain.length << " bytes";
    out.emplace_back(domain.text);
  }
  return out;
}

}  // namespace feed
