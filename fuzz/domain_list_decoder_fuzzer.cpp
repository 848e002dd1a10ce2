// Decodes arbitrary bytes as a feed body, and checks the outcome against the
// JSON library's own document parser: the decode succeeds exactly when the
// body is null or an array of strings and nulls, with those strings in order.
// The decoder refuses a body with a NUL byte anywhere, since no JSON text can
// hold one unescaped; the document parser's verdict on it is not compared.
// The same bytes handed over one at a time must give the same outcome, and
// every error text stays short whatever the body.
#include <algorithm>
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

// Error texts quote one byte of the body at most.
constexpr std::size_t kLongestErrorText = 200;

// The input as the decoder's stream, held in a buffer of exactly its size, so
// that AddressSanitizer sees any read past its end. With `piece` set, it hands
// over that many bytes at a time.
class InputBuffer : public std::streambuf {
 public:
  InputBuffer(const std::uint8_t* data, std::size_t size, std::size_t piece = 0)
      : bytes_(data, data + size), piece_(piece) {
    if (piece_ == 0) setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
  }

 protected:
  int_type underflow() override {
    if (piece_ == 0 || at_ == bytes_.size()) return traits_type::eof();
    const std::size_t length = std::min(piece_, bytes_.size() - at_);
    setg(bytes_.data() + at_, bytes_.data() + at_, bytes_.data() + at_ + length);
    at_ += length;
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::vector<char> bytes_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

void failCheck(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputBuffer body(data, size);
  const auto decoded = feed::decodeDomainList(body);
  InputBuffer bytewise_body(data, size, 1);
  const auto bytewise = feed::decodeDomainList(bytewise_body);

  if (decoded.has_value() != bytewise.has_value()) failCheck("the pieces change the outcome");
  if (!decoded) {
    if (decoded.error() != bytewise.error()) failCheck("the pieces change the error");
    if (decoded.error().size() > kLongestErrorText) failCheck("the error text is too long");
  } else if (!std::ranges::equal(*decoded, *bytewise)) {
    failCheck("the pieces change the domains");
  }

  const auto document = nlohmann::json::parse(data, data + size, nullptr, false);
  const bool has_nul = std::memchr(data, '\0', size) != nullptr;
  if (has_nul && decoded) failCheck("a body with a NUL byte decodes");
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
    if ((*decoded)[i].text != expected) failCheck("decode changed a domain");
  }
  return 0;
}
