// The feed's body as a stream for the JSON reader: it pulls bytes off the
// network as the reader asks for them and decodes gzip on the way, so the
// encoded body is never held whole.
#pragma once

#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "feed/gzip_decoder.h"

namespace feed {

class HttpTransfer;

class BodyStream : public std::streambuf {
 public:
  BodyStream(HttpTransfer& transfer, bool gzip_encoded);

  // Reads the rest of the body and drops it.
  void drain();

  // Why the body could not be read to its end, once it could not. The stream
  // then ends where reading failed.
  const std::optional<std::string>& readError() const { return read_error_; }

 protected:
  int_type underflow() override;

 private:
  // Refills `raw_` from the network; false at the end of the body or on error.
  bool fetch();

  HttpTransfer& transfer_;
  std::optional<GzipDecoder> gzip_;
  std::string raw_;              // bytes as they came off the wire
  std::string_view raw_unread_;  // what of raw_ the gzip decoder has not taken
  std::vector<char> decoded_;    // gzip output
  std::optional<std::string> read_error_;
  bool ended_ = false;
};

}  // namespace feed
