#include "feed/domain_list.h"

namespace feed {

void DomainList::append(std::string_view domain) {
  text_.append(domain);
  ends_.push_back(text_.size());
}

std::string_view DomainList::operator[](std::size_t index) const {
  const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
  return std::string_view(text_).substr(begin, ends_[index] - begin);
}

}  // namespace feed
