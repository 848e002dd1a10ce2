#include "feed/proxy_environment.h"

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

// One part of `url`, as `flags` say; the parser's code when it has none.
std::expected<std::string, CURLUcode> partOf(CURLU* url, CURLUPart part, unsigned int flags) {
  char* text = nullptr;
  if (const CURLUcode result = curl_url_get(url, part, &text, flags); result != CURLUE_OK) {
    return std::unexpected(result);
  }
  const CurlText owned(text);
  return std::string(text);
}

// The user name or password of `url`, percent-decoded; nullopt when it has none.
std::expected<std::optional<std::string>, CURLUcode> credentialOf(CURLU* url, CURLUPart part,
                                                                  CURLUcode absent) {
  auto value = partOf(url, part, CURLU_URLDECODE);
  if (value) return std::move(*value);
  if (value.error() == absent) return std::nullopt;
  return std::unexpected(value.error());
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
  // libcurl quotes the whole proxy URL, credentials included, when it refuses
  // its scheme or its syntax. So the URL is parsed here and goes to libcurl
  // without them; one that does not parse fails with the parser's reason alone.
  const CURLUcode parsed =
      curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (parsed != CURLUE_OK) return std::unexpected(curl_url_strerror(parsed));
  auto user = credentialOf(url.get(), CURLUPART_USER, CURLUE_NO_USER);
  if (!user) return std::unexpected(curl_url_strerror(user.error()));
  auto password = credentialOf(url.get(), CURLUPART_PASSWORD, CURLUE_NO_PASSWORD);
  if (!password) return std::unexpected(curl_url_strerror(password.error()));

  CURLUcode result = curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
  if (result == CURLUE_OK) result = curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
  if (result != CURLUE_OK) return std::unexpected(curl_url_strerror(result));
  auto bare = partOf(url.get(), CURLUPART_URL, 0);
  if (!bare) return std::unexpected(curl_url_strerror(bare.error()));
  return ProxyEndpoint{
      .url = std::move(*bare), .user = std::move(*user), .password = std::move(*password)};
}

}  // namespace feed
