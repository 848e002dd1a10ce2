// The one HTTPS request to the phishing feed and the decoding of its answer.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "feed/domain_list.h"

namespace feed {

// Constants of the build; neither comes from the environment.
struct FeedSettings {
  std::string endpoint;        // the whole URL of the feed's /v2/all
  std::string identification;  // the X-Identity header's value
};

FeedSettings defaultFeedSettings();

// The answer to the request: its status code is known once the headers have
// arrived; the body is read by readDomainList. Owned by the caller until close().
class FeedResponse {
 public:
  int statusCode() const;
  void close();
  // Implementation-defined; the feed client's author fills this in.
};

// Sends the request and returns once the final status line and headers are in.
// Error text: Get "URL": cause
std::expected<FeedResponse, std::string> requestFeed(const FeedSettings& settings);

// Reads the body to its end and decodes it as a JSON array of strings (or null).
std::expected<DomainList, std::string> readDomainList(FeedResponse& response);

}  // namespace feed
