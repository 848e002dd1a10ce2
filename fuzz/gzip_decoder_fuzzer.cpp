// Decodes arbitrary bytes as a gzip-encoded feed body, arriving in pieces, and
// checks that two gzip members made of the input decode back to the input.
// The first byte sets the size of the pieces and of the output buffer.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "feed/gzip_decoder.h"

namespace {

// Enough for any body a test needs; a small input may expand a thousandfold.
constexpr std::size_t kMostDecodedBytes = 1 << 20;

void failCheck(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// Decodes `body` handed over `piece_size` bytes at a time, each piece in a
// buffer of its own size, into an output buffer of `output_size` bytes.
// False when the decoder refuses the body or it decodes to too much.
bool decodeInPieces(std::string_view body, std::size_t piece_size, std::size_t output_size,
                    std::string* decoded) {
  feed::GzipDecoder decoder;
  std::vector<char> output(output_size);
  while (!body.empty()) {
    const std::vector<char> piece(body.begin(), body.begin() + std::min(piece_size, body.size()));
    body.remove_prefix(piece.size());
    std::string_view input(piece.data(), piece.size());
    while (true) {
      const auto filled = decoder.decode(&input, output);
      if (!filled) return false;
      if (*filled == 0) {
        if (!input.empty()) failCheck("the decoder filled nothing but left input");
        break;
      }
      decoded->append(output.data(), *filled);
      if (decoded->size() > kMostDecodedBytes) return false;
    }
  }
  return decoder.finish().has_value();
}

std::string gzipMember(std::string_view text) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    failCheck("deflateInit2 failed");
  }
  std::string member(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(member.data());
  z.avail_out = static_cast<uInt>(member.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) failCheck("deflate did not finish");
  member.resize(z.total_out);
  deflateEnd(&z);
  return member;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece_size = 1 + data[0] % 32;
  const std::size_t output_size = 1 + data[0] / 32 * 997;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string decoded;
  (void)decodeInPieces(body, piece_size, output_size, &decoded);

  const std::string_view first = body.substr(0, body.size() / 2);
  const std::string_view second = body.substr(first.size());
  std::string round_trip;
  if (!decodeInPieces(gzipMember(first) + gzipMember(second), piece_size, output_size,
                      &round_trip) ||
      round_trip != body) {
    failCheck("two gzip members do not decode back to what they hold");
  }
  return 0;
}
