// Decodes the feed's body, a JSON array of strings, into a domain list.
#pragma once

#include <expected>
#include <streambuf>
#include <string>

#include "feed/domain_list.h"

namespace feed {

// Reads one JSON text from `body`, white space around it allowed. An array
// gives one domain per element, in order: a string its decoded text, null an
// empty text. A top-level null gives an empty list. Anything else (another
// top-level value, an element that is neither string nor null, malformed or
// trailing text, an empty body) fails the whole decode, with a text that
// quotes one byte of the body at most. A string longer than the list keeps is
// read to its end and listed by its length. It holds the domains and not much
// more; an allocation that fails throws std::bad_alloc.
std::expected<DomainList, std::string> decodeDomainList(std::streambuf& body);

}  // namespace feed
