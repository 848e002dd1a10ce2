/*
 * Hands the reader one buffer at a time: raw_ itself for a plain body, or decoded_ once gzip_ has
 * worked on raw_unread_. That view points into raw_, so fetch may refill raw_ only when the view
 * is used up. After an end or error, ended_ keeps fetch from reading again.
 */
#include "feed/body_stream.h"

#include "feed/http_transfer.h"

namespace feed {
namespace {

constexpr std::size_t kDecodedChunkSize = 64 * 1024;

}  // namespace

BodyStream::BodyStream(HttpTransfer& transfer, bool gzip_encoded) : transfer_(transfer) {
  if (gzip_encoded) {
    gzip_.emplace();
    decoded_.resize(kDecodedChunkSize);
  }
}

void BodyStream::drain() {
  while (underflow() != traits_type::eof()) setg(egptr(), egptr(), egptr());
}

BodyStream::int_type BodyStream::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (!gzip_) {
    if (!fetch()) return traits_type::eof();
    setg(raw_.data(), raw_.data(), raw_.data() + raw_.size());
    return traits_type::to_int_type(*gptr());
  }
  while (true) {
    if (raw_unread_.empty()) {
      if (!fetch()) {
        // A body cut short by the network can leave the gzip data unfinished too, so the earlier
        // error is kept as the cause.
        if (auto finished = gzip_->finish(); !finished && !read_error_) {
          read_error_ = finished.error();
        }
        return traits_type::eof();
      }
      raw_unread_ = raw_;
    }
    auto filled = gzip_->decode(&raw_unread_, decoded_);
    if (!filled) {
      read_error_ = filled.error();
      raw_unread_ = {};
      ended_ = true;
      return traits_type::eof();
    }
    // Input can be consumed without giving output yet; the loop then goes on.
    if (*filled > 0) {
      setg(decoded_.data(), decoded_.data(), decoded_.data() + *filled);
      return traits_type::to_int_type(*gptr());
    }
  }
}

bool BodyStream::fetch() {
  if (ended_) return false;
  auto more = transfer_.readBody(raw_);
  if (more && *more) return true;
  if (!more) read_error_ = more.error();
  ended_ = true;
  return false;
}

}  // namespace feed
