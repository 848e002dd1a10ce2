#include "feed/gzip_decoder.h"

#include <zlib.h>

#include "feed/feed_errors.h"

namespace feed {
namespace {

// Window bits for inflateInit2: the largest window, and 16 for a gzip wrapper.
constexpr int kGzipWindowBits = MAX_WBITS + 16;

}  // namespace

void GzipDecoder::InflateEnd::operator()(z_stream_s* stream) const {
  inflateEnd(stream);
  delete stream;
}

std::expected<std::size_t, std::string> GzipDecoder::decode(std::string_view* input,
                                                            std::span<char> output) {
  std::size_t filled = 0;
  while (!input->empty() && filled < output.size()) {
    if (!inside_member_) {
      // A new member starts: the previous one, if any, is complete.
      if (auto started = startMember(); !started) return std::unexpected(started.error());
      inside_member_ = true;
    }
    z_stream& z = *stream_;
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

std::expected<void, std::string> GzipDecoder::startMember() {
  if (stream_) {
    const int status = inflateReset(stream_.get());
    if (status != Z_OK) return std::unexpected(gzipCannotStart(zError(status)));
    return {};
  }
  auto stream = std::make_unique<z_stream_s>();
  const int status = inflateInit2(stream.get(), kGzipWindowBits);
  if (status != Z_OK) {
    return std::unexpected(gzipCannotStart(stream->msg != nullptr ? stream->msg : zError(status)));
  }
  stream_.reset(stream.release());
  return {};
}

std::expected<void, std::string> GzipDecoder::finish() const {
  if (inside_member_) return std::unexpected(gzipEndedEarly());
  return {};
}

}  // namespace feed
