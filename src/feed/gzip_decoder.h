// Decodes a gzip-encoded body piece by piece, and tells a body that ends
// inside its compressed stream from a complete one.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct z_stream_s;

namespace feed {

class GzipDecoder {
 public:
  // Decodes from the front of *input into `output`, and drops what it used from
  // *input. Returns how many bytes of `output` it filled: 0 only once *input is
  // used up. Consecutive gzip members are decoded as one stream.
  std::expected<std::size_t, std::string> decode(std::string_view* input, std::span<char> output);

  // At the end of the body: an error when it ended inside a gzip member. An
  // empty body is no error; it decodes to nothing.
  std::expected<void, std::string> finish() const;

 private:
  // Makes the stream for the first member, resets it for the next.
  std::expected<void, std::string> startMember();

  struct InflateEnd {
    void operator()(z_stream_s* stream) const;
  };

  // Made when the first member starts, so that a failure to make it is an
  // error of decode.
  std::unique_ptr<z_stream_s, InflateEnd> stream_;
  bool inside_member_ = false;
};

}  // namespace feed
