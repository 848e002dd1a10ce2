#include "feed/feed_client.h"

#include <curl/curl.h>

#include "feed/body_stream.h"
#include "feed/curl_handles.h"
#include "feed/domain_list_decoder.h"
#include "feed/feed_errors.h"
#include "feed/http_transfer.h"

namespace feed {
namespace {

// The tenth request in a row that is answered with a redirect fails.
constexpr int kMostRequests = 10;

// libcurl would follow any 3xx with a Location; these are the ones that mean
// "the answer is over there". Any other 3xx is a final answer.
bool isFollowedRedirect(int status_code) {
  switch (status_code) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
      return true;
    default:
      return false;
  }
}

// `location` read against the URL it came from. Error: the reason.
//
// libcurl's CURLINFO_REDIRECT_URL says the same only once the answer's whole
// body has been read, which a hostile server can make endless, and it hands
// over a Location that does not parse as it stands; so the next hop's URL is
// worked out here as soon as the headers are in.
std::expected<std::string, std::string> resolveLocation(const std::string& base,
                                                        const std::string& location) {
  const CurlUrl url(curl_url());
  if (!url) return std::unexpected(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
  CURLUcode result = curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0);
  // Any scheme resolves here; one other than https then fails as the next
  // request, naming its URL.
  if (result == CURLUE_OK) {
    result = curl_url_set(url.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME);
  }
  char* resolved = nullptr;
  if (result == CURLUE_OK) result = curl_url_get(url.get(), CURLUPART_URL, &resolved, 0);
  if (result != CURLUE_OK) return std::unexpected(curl_url_strerror(result));
  const CurlText owned(resolved);
  return std::string(resolved);
}

}  // namespace

FeedResponse::FeedResponse(std::unique_ptr<HttpTransfer> transfer, int status_code)
    : transfer_(std::move(transfer)), status_code_(status_code) {}
FeedResponse::FeedResponse(FeedResponse&&) noexcept = default;
FeedResponse& FeedResponse::operator=(FeedResponse&&) noexcept = default;
FeedResponse::~FeedResponse() = default;

void FeedResponse::close() { transfer_.reset(); }

std::expected<FeedResponse, std::string> requestFeed(const FeedSettings& settings) {
  auto transfer = HttpTransfer::create(settings.identification, settings.connect_limits);
  if (!transfer) return std::unexpected(requestFailed(settings.endpoint, transfer.error()));
  HttpTransfer& http = **transfer;

  std::string url = settings.endpoint;
  for (int request = 1;; ++request) {
    if (auto answered = http.fetchHeaders(url); !answered) {
      return std::unexpected(requestFailed(url, answered.error()));
    }
    if (!isFollowedRedirect(http.statusCode()) || http.location().empty()) break;
    auto next = resolveLocation(url, http.location());
    if (!next) return std::unexpected(requestFailed(url, badLocation(http.location(), next.error())));
    if (request == kMostRequests) return std::unexpected(requestFailed(url, kTooManyRedirects));
    url = std::move(*next);
  }
  const int status_code = http.statusCode();
  return FeedResponse(std::move(*transfer), status_code);
}

std::expected<DomainList, std::string> readDomainList(FeedResponse& response) {
  if (!response.transfer_) return std::unexpected(responseClosed());
  BodyStream body(*response.transfer_, response.transfer_->gzipEncoded());
  auto domains = decodeDomainList(body);
  // A body that failed to decode is read no further, since it may never end;
  // unless it failed because reading did (it was cut short), which is the
  // cause then.
  if (!domains && !body.readError()) return domains;
  // A body cut short fails as such even where what arrived decodes.
  body.drain();
  if (body.readError()) return std::unexpected(*body.readError());
  return domains;
}

}  // namespace feed
