// Decodes arbitrary bytes as a feed body, and checks the outcome against the
// JSON library's own document parser: the decode succeeds exactly when the
// body is null or an array of strings and nulls, with those strings in order.
// The document parser stops at a NUL byte as at the end of its input; the
// decoder refuses a body with one, since no JSON text can hold it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <streambuf>
#include <vector>

#include "feed/domain_list_decoder.h"

namespace {

// The input as the decoder's stream, held in a buffer of exactly its size, so
// that AddressSanitizer sees any read past its end.
class InputBuffer : public std::streambuf {
 public:
  InputBuffer(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {
    setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
  }

 private:
  std::vector<char> bytes_;
};

void failCheck(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputBuffer body(data, size);
  const auto decoded = feed::decodeDomainList(body);

  const auto document = nlohmann::json::parse(data, data + size, nullptr, false);
  const bool has_nul = std::memchr(data, '\0', size) != nullptr;
  bool is_domain_list = !has_nul && (document.is_null() || document.is_array());
  if (document.is_array()) {
    for (const auto& element : document) {
      if (!element.is_string() && !element.is_null()) is_domain_list = false;
    }
  }
  if (document.is_discarded()) is_domain_list = false;

  if (decoded.has_value() != is_domain_list) failCheck("decode and document parser disagree");
  if (!decoded) return 0;
  if (decoded->size() != (document.is_array() ? document.size() : 0)) {
    failCheck("decode lost or added domains");
  }
  for (std::size_t i = 0; i < document.size(); ++i) {
    const std::string expected = document[i].is_null() ? "" : document[i].get<std::string>();
    if ((*decoded)[i] != expected) failCheck("decode changed a domain");
  }
  return 0;
}
