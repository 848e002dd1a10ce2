#include "feed/gzip_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace feed {
namespace {

std::string gzipped(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Feeds `encoded` in pieces of `piece` bytes through a small output buffer.
struct Decoded {
  std::string text;
  std::string error;  // of decode or finish; empty when both succeed
};
Decoded decodeInPieces(const std::string& encoded, std::size_t piece) {
  GzipDecoder decoder;
  Decoded result;
  std::vector<char> output(7);
  for (std::size_t at = 0; at < encoded.size(); at += piece) {
    std::string_view input = std::string_view(encoded).substr(at, piece);
    while (true) {
      auto filled = decoder.decode(&input, output);
      if (!filled) {
        result.error = filled.error();
        return result;
      }
      if (*filled == 0) break;
      result.text.append(output.data(), *filled);
    }
  }
  if (auto finished = decoder.finish(); !finished) result.error = finished.error();
  return result;
}

const std::string kBody = R"(["a.example","b.example",null,"c.example"])";

TEST(GzipDecoderTest, DecodesWhateverTheSizeOfThePieces) {
  for (std::size_t piece : {1u, 3u, 1000u}) {
    const Decoded decoded = decodeInPieces(gzipped(kBody), piece);
    EXPECT_EQ(decoded.error, "") << piece;
    EXPECT_EQ(decoded.text, kBody) << piece;
  }
}

TEST(GzipDecoderTest, DecodesConsecutiveMembersAsOneStream) {
  const Decoded decoded = decodeInPieces(gzipped("[\"a\",") + gzipped("\"b\"]"), 5);
  EXPECT_EQ(decoded.error, "");
  EXPECT_EQ(decoded.text, R"(["a","b"])");
}

TEST(GzipDecoderTest, StreamCutShortFailsAtEveryLength) {
  const std::string encoded = gzipped(kBody);
  for (std::size_t length = 1; length < encoded.size(); ++length) {
    EXPECT_NE(decodeInPieces(encoded.substr(0, length), 4).error, "") << length;
  }
}

TEST(GzipDecoderTest, EmptyBodyDecodesToNothing) {
  const Decoded decoded = decodeInPieces("", 1);
  EXPECT_EQ(decoded.error, "");
  EXPECT_EQ(decoded.text, "");
}

// zlib words the cause; the text is ours up to it.
TEST(GzipDecoderTest, CorruptStreamFailsNamingTheHeader) {
  for (const std::string& body : {kBody, gzipped(kBody) + "garbage"}) {
    const std::string error = decodeInPieces(body, 8).error;
    EXPECT_TRUE(error.starts_with("gzip: ")) << error;
    EXPECT_NE(error.find("header"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace feed
