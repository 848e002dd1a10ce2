#include "feed/gzip_decoder.h"

#include <zlib.h>

#include "feed/feed_errors.h"

namespace feed {
namespace {

// Window bits for inflateInit2: the largest window, and 16 for a gzip wrapper.
constexpr int kGzipWindowBits = MAX_WBITS + 16;

}  // namespace

GzipDecoder::GzipDecoder() : stream_(std::make_unique<z_stream_s>()) {
  // Fails only without memory, which the first inflate call then reports.
  inflateInit2(stream_.get(), kGzipWindowBits);
}

GzipDecoder::~GzipDecoder() { inflateEnd(stream_.get()); }

std::expected<std::size_t, std::string> GzipDecoder::decode(std::string_view* input,
                                                            std::span<char> output) {
  z_stream& z = *stream_;
  std::size_t filled = 0;
  while (!input->empty() && filled < output.size()) {
    if (!inside_member_) {
      // A new member starts: the previous one, if any, is complete.
      if (inflateReset(&z) != Z_OK) return std::unexpected(gzipCorrupt("cannot restart"));
      inside_member_ = true;
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input->data()));
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(input->size(), UINT32_MAX));
    z.next_out = reinterpret_cast<Bytef*>(output.data() + filled);
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(output.size() - filled, UINT32_MAX));
    const uInt offered_in = z.avail_in;
    const uInt offered_out = z.avail_out;
    const int status = inflate(&z, Z_NO_FLUSH);
    input->remove_prefix(offered_in - z.avail_in);
    filled += offered_out - z.avail_out;
    if (status == Z_STREAM_END) {
      inside_member_ = false;
    } else if (status != Z_OK) {
      return std::unexpected(gzipCorrupt(z.msg != nullptr ? z.msg : zError(status)));
    }
  }
  return filled;
}

std::expected<void, std::string> GzipDecoder::finish() const {
  if (inside_member_) return std::unexpected(gzipEndedEarly());
  return {};
}

}  // namespace feed
