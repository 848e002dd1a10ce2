// The feed subsystem's public face: the one HTTPS request to the phishing feed
// and the decoding of its answer.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "feed/domain_list.h"

namespace feed {

class HttpTransfer;

// How long a request's set-up may take. The TCP limit covers the name lookup
// and the TCP connect; an https proxy's TLS handshake and the proxy's answer
// to CONNECT have a limit of the same size; the feed's TLS handshake has its
// own.
struct ConnectLimitSettings {
  std::chrono::seconds tcp_connect{30};
  std::chrono::seconds tls_handshake{10};
};

// Constants of the build; none comes from the environment.
struct FeedSettings {
  std::string endpoint;        // the whole URL of the feed's /v2/all
  std::string identification;  // the X-Identity header's value
  ConnectLimitSettings connect_limits;
};

FeedSettings defaultFeedSettings();

// The answer to the request: its status code is known once the headers have
// arrived; the body is read by readDomainList. Owned by the caller until close().
class FeedResponse {
 public:
  FeedResponse(FeedResponse&&) noexcept;
  FeedResponse& operator=(FeedResponse&&) noexcept;
  ~FeedResponse();

  int statusCode() const { return status_code_; }
  // Ends the transfer and lets its connection go; the status code stays.
  void close();

 private:
  friend std::expected<FeedResponse, std::string> requestFeed(const FeedSettings& settings);
  friend std::expected<DomainList, std::string> readDomainList(FeedResponse& response);

  FeedResponse(std::unique_ptr<HttpTransfer> transfer, int status_code);

  std::unique_ptr<HttpTransfer> transfer_;
  int status_code_;
};

// Sends the request over HTTPS and returns once the final status line and
// headers are in. Redirects (301, 302, 303, 307, 308) are followed, nine at
// most, and only to https URLs.
// Error text: Get "URL": cause
std::expected<FeedResponse, std::string> requestFeed(const FeedSettings& settings);

// Reads the body and decodes it as a JSON array of strings (or null), whatever
// the status code. A body that cannot be read to its end fails with the
// reader's text, even when what arrived decodes; a body that fails to decode is
// read no further.
std::expected<DomainList, std::string> readDomainList(FeedResponse& response);

}  // namespace feed
