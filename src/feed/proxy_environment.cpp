#include "feed/proxy_environment.h"

#include <memory>

#include <curl/curl.h>

#include "feed/curl_handles.h"

namespace feed {
namespace {

std::string firstSet(const EnvironmentLookup& lookup, const char* name, const char* other_name) {
  for (const char* variable : {name, other_name}) {
    const char* value = lookup(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

// One part of `url`, percent-decoded when `flags` say so; nullopt when absent.
std::expected<std::optional<std::string>, CURLUcode> partOf(CURLU* url, CURLUPart part,
                                                            unsigned int flags) {
  char* text = nullptr;
  const CURLUcode result = curl_url_get(url, part, &text, flags);
  if (result == CURLUE_NO_USER || result == CURLUE_NO_PASSWORD) return std::nullopt;
  if (result != CURLUE_OK) return std::unexpected(result);
  const CurlText owned(text);
  return std::string(text);
}

}  // namespace

ProxySettings proxyFromEnvironment(const EnvironmentLookup& lookup) {
  return ProxySettings{.proxy = firstSet(lookup, "HTTPS_PROXY", "https_proxy"),
                       .no_proxy = firstSet(lookup, "NO_PROXY", "no_proxy")};
}

std::expected<ProxyEndpoint, std::string> splitProxyCredentials(std::string_view proxy) {
  const CurlUrl url(curl_url());
  if (!url) return std::unexpected(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
  // Without a scheme libcurl takes a proxy for an HTTP one.
  std::string text(proxy);
  if (text.find("://") == std::string::npos) text.insert(0, "http://");
  // libcurl would quote the whole URL, credentials included, when it refuses
  // the scheme or the syntax; so the URL is parsed here first, and a proxy that
  // libcurl cannot take fails with the parser's reason alone.
  CURLUcode result = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (result != CURLUE_OK) return std::unexpected(curl_url_strerror(result));
  auto user = partOf(url.get(), CURLUPART_USER, CURLU_URLDECODE);
  auto password = partOf(url.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
  if (!user) return std::unexpected(curl_url_strerror(user.error()));
  if (!password) return std::unexpected(curl_url_strerror(password.error()));
  result = curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
  if (result == CURLUE_OK) result = curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
  if (result != CURLUE_OK) return std::unexpected(curl_url_strerror(result));
  auto bare = partOf(url.get(), CURLUPART_URL, 0);
  if (!bare || !*bare) return std::unexpected(curl_url_strerror(bare ? CURLUE_OUT_OF_MEMORY : bare.error()));
  return ProxyEndpoint{.url = std::move(**bare), .user = std::move(*user), .password = std::move(*password)};
}

}  // namespace feed
