#include "feed/http_transfer.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include <sys/socket.h>
#include <unistd.h>

#include "feed/feed_errors.h"
#include "feed/proxy_environment.h"

namespace feed {
namespace {

constexpr long kKeepAlivePeriodSeconds = 30;
// How long one wait for network activity may last. While connecting it is
// short, since the connect limits are checked between waits.
constexpr int kConnectingWaitMs = 100;
constexpr int kConnectedWaitMs = 1000;

std::string_view trimmed(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

// libcurl sends no User-Agent of its own; this one names it as a client
// library's default would.
std::string userAgent() {
  return std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
}

}  // namespace

HttpTransfer::HttpTransfer(ConnectLimitSettings limits)
    : limit_settings_(limits), request_(limits, Clock::now()) {}

HttpTransfer::~HttpTransfer() { detach(); }

std::expected<std::unique_ptr<HttpTransfer>, std::string> HttpTransfer::create(
    const std::string& identification, ConnectLimitSettings limits) {
  static const CURLcode global_result = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global_result != CURLE_OK) return std::unexpected(curl_easy_strerror(global_result));

  std::unique_ptr<HttpTransfer> transfer(new HttpTransfer(limits));
  transfer->multi_.reset(curl_multi_init());
  transfer->easy_.reset(curl_easy_init());
  if (!transfer->multi_ || !transfer->easy_) {
    return std::unexpected(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  }
  // "Accept:" with no value drops the Accept: */* that libcurl adds, so the
  // request carries Host, User-Agent, Accept-Encoding and X-Identity only.
  const std::string identity_header = "X-Identity: " + identification;
  for (const char* header : {identity_header.c_str(), "Accept:"}) {
    curl_slist* grown = curl_slist_append(transfer->headers_.get(), header);
    if (grown == nullptr) return std::unexpected(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    // On success the grown list holds the old one; on failure the old one is
    // left as it was, still owned by headers_.
    static_cast<void>(transfer->headers_.release());
    transfer->headers_.reset(grown);
  }

  CURL* easy = transfer->easy_.get();
  CURLcode result = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (result == CURLE_OK) result = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_ERRORBUFFER, transfer->request_.error_buffer);
  set(CURLOPT_NOSIGNAL, 1L);
  // The feed is fetched over https only, the first request and every hop.
  // Redirects are followed in requestFeed, which follows fewer kinds than
  // libcurl does, so libcurl follows none.
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  // HTTP/2 when the server offers it in TLS, else HTTP/1.1 (libcurl's default
  // since 7.62; pinned, as the echo tests depend on it).
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // An answer without a status line is an error, not a body whose status is
  // made up (libcurl's default since 7.66).
  set(CURLOPT_HTTP09_ALLOWED, 0L);
  // The certificate and its name are checked; these are libcurl's defaults,
  // stated because the feed's trust rests on them.
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_HTTPHEADER, transfer->headers_.get());
  const std::string agent = userAgent();
  set(CURLOPT_USERAGENT, agent.c_str());
  // libcurl asks for gzip, and the body is decoded by GzipDecoder: libcurl's
  // own decoder takes a gzip stream that was cut short for a complete one.
  set(CURLOPT_ACCEPT_ENCODING, "gzip");
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  // Otherwise the proxy's "200 Connection established" reaches onHeader as if
  // it were the answer.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_TCP_KEEPIDLE, kKeepAlivePeriodSeconds);
  set(CURLOPT_TCP_KEEPINTVL, kKeepAlivePeriodSeconds);
  // A name lookup runs in a thread of libcurl's, which cannot be stopped;
  // without this, taking the handle off waits for the lookup to end, however
  // long past the TCP limit that is. With it, the thread is left to finish on
  // its own, and the run goes on.
  set(CURLOPT_QUICK_EXIT, 1L);
  // The same for an https proxy's certificate.
  set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  // libcurl ignores these variables, which OpenSSL's own tools honour; each
  // replaces its part of the system trust store. libcurl keeps a trust store
  // of its own for an https proxy, which trusts what the feed trusts.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    set(CURLOPT_CAINFO, file);
    set(CURLOPT_PROXY_CAINFO, file);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
    set(CURLOPT_CAPATH, dir);
    set(CURLOPT_PROXY_CAPATH, dir);
  }
  HttpTransfer* self = transfer.get();
  set(CURLOPT_HEADERFUNCTION, &HttpTransfer::onHeader);
  set(CURLOPT_HEADERDATA, self);
  set(CURLOPT_WRITEFUNCTION, &HttpTransfer::onBody);
  set(CURLOPT_WRITEDATA, self);
  set(CURLOPT_SOCKOPTFUNCTION, &HttpTransfer::onSocketOpened);
  set(CURLOPT_SOCKOPTDATA, self);
  set(CURLOPT_CLOSESOCKETFUNCTION, &HttpTransfer::onSocketClosing);
  set(CURLOPT_CLOSESOCKETDATA, self);
  // Only some TLS back ends have this callback; the build insists on one of
  // them (see the check in CMakeLists.txt).
  set(CURLOPT_SSL_CTX_FUNCTION, &HttpTransfer::onTlsStart);
  set(CURLOPT_SSL_CTX_DATA, self);
  set(CURLOPT_PREREQFUNCTION, &HttpTransfer::onConnected);
  set(CURLOPT_PREREQDATA, self);
  if (result != CURLE_OK) return std::unexpected(curl_easy_strerror(result));
  return transfer;
}

std::expected<void, std::string> HttpTransfer::fetchHeaders(const std::string& url) {
  detach();
  request_ = Request(limit_settings_, Clock::now());

  if (auto proxied = setProxy(); !proxied) return proxied;
  if (CURLcode set = curl_easy_setopt(easy_.get(), CURLOPT_URL, url.c_str()); set != CURLE_OK) {
    return std::unexpected(curl_easy_strerror(set));
  }
  if (CURLMcode added = curl_multi_add_handle(multi_.get(), easy_.get()); added != CURLM_OK) {
    return std::unexpected(curl_multi_strerror(added));
  }
  attached_ = true;

  runUntil([this] { return request_.final_headers; });
  if (request_.final_headers) {
    readFinalHeaders();
    return {};
  }
  if (!request_.stop_cause && request_.result == CURLE_OK) {
    return std::unexpected(serverSentNothing());
  }
  return std::unexpected(failureCause());
}

// Proxy and NO_PROXY are set on every request: left unset, libcurl reads the
// proxy variables itself, by other rules (lower case first, ALL_PROXY too).
std::expected<void, std::string> HttpTransfer::setProxy() {
  const ProxySettings proxy = proxyFromEnvironment(std::getenv);
  ProxyEndpoint endpoint;
  if (!proxy.proxy.empty()) {
    auto split = splitProxyCredentials(proxy.proxy);
    if (!split) return std::unexpected(malformedProxy(split.error()));
    endpoint = std::move(*split);
  }
  request_.proxy_speaks_tls = endpoint.url.starts_with("https://");
  const auto text = [](const std::optional<std::string>& value) {
    return value ? value->c_str() : nullptr;
  };
  CURLcode result = CURLE_OK;
  const auto set = [&](CURLoption option, const char* value) {
    if (result == CURLE_OK) result = curl_easy_setopt(easy_.get(), option, value);
  };
  // An empty proxy URL means none; a null user or password, none given.
  set(CURLOPT_PROXY, endpoint.url.c_str());
  set(CURLOPT_PROXYUSERNAME, text(endpoint.user));
  set(CURLOPT_PROXYPASSWORD, text(endpoint.password));
  set(CURLOPT_NOPROXY, proxy.no_proxy.c_str());
  if (result != CURLE_OK) return std::unexpected(curl_easy_strerror(result));
  return {};
}

bool HttpTransfer::gzipEncoded() const {
  return equalsIgnoringCase(request_.content_encoding, "gzip");
}

std::expected<bool, std::string> HttpTransfer::readBody(std::string& chunk) {
  chunk.clear();
  // The caller is done with the last chunk, so there is room for the piece
  // that libcurl holds.
  if (request_.body_paused) resumeBody();
  runUntil([this] { return !request_.incoming.empty(); });
  if (!request_.incoming.empty()) {
    // The two buffers trade places, so neither is allocated again.
    chunk.swap(request_.incoming);
    return true;
  }
  if (request_.stop_cause || request_.result != CURLE_OK) return std::unexpected(failureCause());
  return false;
}

template <typename Done>
void HttpTransfer::runUntil(Done done) {
  while (!done() && !request_.ended) {
    int running = 0;
    if (CURLMcode performed = curl_multi_perform(multi_.get(), &running); performed != CURLM_OK) {
      stop(curl_multi_strerror(performed));
      return;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
      if (message->msg == CURLMSG_DONE) {
        request_.ended = true;
        request_.result = message->data.result;
      }
    }
    if (done() || request_.ended) return;
    if (std::optional<std::string> cause = connectLimitReached()) {
      stop(std::move(*cause));
      return;
    }
    const int wait_ms = request_.limits.isConnected() ? kConnectedWaitMs : kConnectingWaitMs;
    if (CURLMcode polled = curl_multi_poll(multi_.get(), nullptr, 0, wait_ms, nullptr);
        polled != CURLM_OK) {
      stop(curl_multi_strerror(polled));
      return;
    }
  }
}

std::optional<std::string> HttpTransfer::connectLimitReached() {
  ConnectLimits& limits = request_.limits;
  if (limits.isConnected()) return std::nullopt;
  const Clock::time_point now = Clock::now();
  if (!limits.tcpIsUp() && tcpConnected()) limits.tcpConnected(now);
  return limits.exceeded(now);
}

// libcurl tells nothing of the TCP connection on its own until the whole
// connection is up, proxy tunnel and TLS included; a socket tells it at once.
bool HttpTransfer::tcpConnected() const {
  for (curl_socket_t socket : request_.sockets) {
    sockaddr_storage peer;
    socklen_t length = sizeof peer;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0) return true;
  }
  return false;
}

// The status and headers come from libcurl's reading of the answer, which
// takes only the first line of each answer for its status line.
void HttpTransfer::readFinalHeaders() {
  long status_code = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status_code);
  request_.status_code = static_cast<int>(status_code);
  request_.location = headerValue("Location");
  request_.content_encoding = headerValue("Content-Encoding");
}

// The first of the final answer's headers of that name (as other clients take
// it), without 1xx, CONNECT and trailer headers; empty when there is none.
std::string HttpTransfer::headerValue(const char* name) const {
  curl_header* header = nullptr;
  if (curl_easy_header(easy_.get(), name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK) return "";
  return std::string(trimmed(header->value));
}

void HttpTransfer::stop(std::string cause) {
  request_.stop_cause = std::move(cause);
  request_.ended = true;
  detach();
}

void HttpTransfer::resumeBody() {
  // Cleared first: libcurl hands the piece it holds to onBody from within
  // curl_easy_pause, which may pause the transfer again.
  request_.body_paused = false;
  if (CURLcode resumed = curl_easy_pause(easy_.get(), CURLPAUSE_CONT); resumed != CURLE_OK) {
    stop(curl_easy_strerror(resumed));
  }
}

void HttpTransfer::detach() {
  if (!attached_) return;
  // A request that is left while paused is resumed first, so that no pause
  // carries over into the handle's next request; what libcurl still holds
  // of its body is dropped. The handle comes off either way, so a failure to
  // resume changes nothing.
  if (request_.body_paused) {
    request_.body_abandoned = true;
    request_.body_paused = false;
    static_cast<void>(curl_easy_pause(easy_.get(), CURLPAUSE_CONT));
  }
  curl_multi_remove_handle(multi_.get(), easy_.get());
  attached_ = false;
}

std::string HttpTransfer::failureCause() const {
  if (request_.stop_cause) return *request_.stop_cause;
  const std::string_view described = trimmed(request_.error_buffer);
  if (!described.empty()) return std::string(described);
  return curl_easy_strerror(request_.result);
}

// Only tells when the final headers are in: the empty line that ends the
// headers of an answer whose status (as libcurl read it) is not 1xx. The
// header lines themselves are read from libcurl afterwards.
//
// Only "\r\n" or "\n" is that line, as for libcurl itself: a line of white
// space is an obsolete line folding, which libcurl joins to the header before
// it, and more headers follow.
size_t HttpTransfer::onHeader(char* data, size_t size, size_t count, void* self) {
  HttpTransfer& transfer = *static_cast<HttpTransfer*>(self);
  const std::string_view line(data, size * count);
  const bool ends_headers = line == "\r\n" || line == "\n";
  // After the final headers only trailers can come, which change nothing.
  if (!transfer.request_.final_headers && ends_headers) {
    long status_code = 0;
    curl_easy_getinfo(transfer.easy_.get(), CURLINFO_RESPONSE_CODE, &status_code);
    transfer.request_.final_headers = status_code >= 200;
  }
  return line.size();
}

// libcurl hands over all that one curl_multi_perform reads, which can be
// megabytes; pausing once kMostBodyBytesHeld are waiting makes the reader's
// pace bound what is held. libcurl keeps the piece it was refused and hands it
// over again once resumed.
size_t HttpTransfer::onBody(char* data, size_t size, size_t count, void* self) {
  Request& request = static_cast<HttpTransfer*>(self)->request_;
  const std::size_t length = size * count;
  if (!request.final_headers || request.body_abandoned) return length;
  std::string& incoming = request.incoming;
  if (!incoming.empty() && incoming.size() + length > kMostBodyBytesHeld) {
    request.body_paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // The whole buffer at once, rather than grown by doubling past the bound.
  if (incoming.empty()) incoming.reserve(kMostBodyBytesHeld);
  incoming.append(data, length);
  return length;
}

int HttpTransfer::onSocketOpened(void* self, curl_socket_t socket, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) {
    static_cast<HttpTransfer*>(self)->request_.sockets.push_back(socket);
  }
  return CURL_SOCKOPT_OK;
}

int HttpTransfer::onSocketClosing(void* self, curl_socket_t socket) {
  // Forgotten before it is closed, since its number may be used again.
  std::erase(static_cast<HttpTransfer*>(self)->request_.sockets, socket);
  return close(socket);
}

// libcurl calls this for an https proxy's handshake too, which comes before
// the proxy has accepted the CONNECT: that one stays under the connect limits,
// and only the feed's own handshake, after it, starts the TLS limit.
CURLcode HttpTransfer::onTlsStart(CURL* easy, void*, void* self) {
  Request& request = static_cast<HttpTransfer*>(self)->request_;
  long connect_code = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_code);
  const bool tunnel_up = connect_code >= 200 && connect_code < 300;
  if (request.proxy_speaks_tls && !tunnel_up) return CURLE_OK;
  request.limits.tlsStarted(Clock::now());
  return CURLE_OK;
}

int HttpTransfer::onConnected(void* self, char*, char*, int, int) {
  static_cast<HttpTransfer*>(self)->request_.limits.connected();
  return CURL_PREREQFUNC_OK;
}

}  // namespace feed
