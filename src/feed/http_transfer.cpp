#include "feed/http_transfer.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include <sys/socket.h>
#include <unistd.h>

#include "feed/feed_errors.h"
#include "feed/proxy_environment.h"

namespace feed {
namespace {

// The connect limits tell TCP from TLS: libcurl's own connect timeout covers
// name lookup, TCP, the proxy tunnel and TLS as one. The TCP limit covers name
// lookup too; the proxy's answer to CONNECT comes under neither.
constexpr std::chrono::seconds kTcpConnectLimit(30);
constexpr std::chrono::seconds kTlsHandshakeLimit(10);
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

// The URL's scheme in lower case; empty when the URL does not parse.
std::string schemeOf(const std::string& url) {
  CURLU* parsed = curl_url();
  char* scheme = nullptr;
  std::string result;
  if (parsed != nullptr &&
      curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
    result = scheme;
    curl_free(scheme);
  }
  curl_url_cleanup(parsed);
  std::ranges::transform(result, result.begin(), [](unsigned char c) { return std::tolower(c); });
  return result;
}

// A status line, "HTTP/1.1 200 OK" or "HTTP/2 200": its code, 0 if it has none.
int statusCodeOf(std::string_view status_line) {
  const std::size_t space = status_line.find(' ');
  if (space == std::string_view::npos) return 0;
  const std::string_view rest = status_line.substr(space + 1);
  int code = 0;
  std::from_chars(rest.data(), rest.data() + rest.size(), code);
  return code;
}

// libcurl sends no User-Agent of its own; this one names it as a client
// library's default would.
std::string userAgent() {
  return std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
}

}  // namespace

std::expected<std::unique_ptr<HttpTransfer>, std::string> HttpTransfer::create(
    const std::string& identification) {
  static const CURLcode global_result = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global_result != CURLE_OK) return std::unexpected(curl_easy_strerror(global_result));

  std::unique_ptr<HttpTransfer> transfer(new HttpTransfer());
  transfer->multi_ = curl_multi_init();
  transfer->easy_ = curl_easy_init();
  if (transfer->multi_ == nullptr || transfer->easy_ == nullptr) {
    return std::unexpected(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  }
  // "Accept:" with no value drops the Accept: */* that libcurl adds, so the
  // request carries Host, User-Agent, Accept-Encoding and X-Identity only.
  const std::string identity_header = "X-Identity: " + identification;
  for (const char* header : {identity_header.c_str(), "Accept:"}) {
    curl_slist* grown = curl_slist_append(transfer->headers_, header);
    if (grown == nullptr) return std::unexpected(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    transfer->headers_ = grown;
  }

  CURL* easy = transfer->easy_;
  CURLcode result = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (result == CURLE_OK) result = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_ERRORBUFFER, transfer->error_buffer_);
  set(CURLOPT_NOSIGNAL, 1L);
  // Redirects are followed in requestFeed, which follows fewer kinds than
  // libcurl does; this limits the first request and every hop.
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  set(CURLOPT_HTTPHEADER, transfer->headers_);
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
  // libcurl ignores these variables, which OpenSSL's own tools honour; each
  // replaces its part of the system trust store.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    set(CURLOPT_CAINFO, file);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
    set(CURLOPT_CAPATH, dir);
  }
  set(CURLOPT_HEADERFUNCTION, &HttpTransfer::onHeader);
  set(CURLOPT_HEADERDATA, transfer.get());
  set(CURLOPT_WRITEFUNCTION, &HttpTransfer::onBody);
  set(CURLOPT_WRITEDATA, transfer.get());
  set(CURLOPT_SOCKOPTFUNCTION, &HttpTransfer::onSocketOpened);
  set(CURLOPT_SOCKOPTDATA, transfer.get());
  set(CURLOPT_CLOSESOCKETFUNCTION, &HttpTransfer::onSocketClosing);
  set(CURLOPT_CLOSESOCKETDATA, transfer.get());
  set(CURLOPT_SSL_CTX_FUNCTION, &HttpTransfer::onTlsStart);
  set(CURLOPT_SSL_CTX_DATA, transfer.get());
  set(CURLOPT_PREREQFUNCTION, &HttpTransfer::onConnected);
  set(CURLOPT_PREREQDATA, transfer.get());
  if (result != CURLE_OK) return std::unexpected(curl_easy_strerror(result));
  return transfer;
}

HttpTransfer::~HttpTransfer() {
  detach();
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
  curl_slist_free_all(headers_);
}

std::expected<void, std::string> HttpTransfer::fetchHeaders(const std::string& url) {
  detach();
  sockets_.clear();
  tls_started_.reset();
  connected_ = false;
  ended_ = false;
  result_ = CURLE_OK;
  stop_cause_.reset();
  status_code_ = 0;
  final_headers_ = false;
  location_.clear();
  content_encoding_.clear();
  incoming_.clear();
  error_buffer_[0] = '\0';

  // Both are set on every request: left unset, libcurl reads the proxy
  // variables itself, by other rules (lower case first, ALL_PROXY too).
  const ProxySettings proxy = proxyFromEnvironment(schemeOf(url), std::getenv);
  for (const auto& [option, value] : {std::pair{CURLOPT_URL, &url},
                                      std::pair{CURLOPT_PROXY, &proxy.proxy},
                                      std::pair{CURLOPT_NOPROXY, &proxy.no_proxy}}) {
    if (CURLcode result = curl_easy_setopt(easy_, option, value->c_str()); result != CURLE_OK) {
      return std::unexpected(curl_easy_strerror(result));
    }
  }
  if (CURLMcode added = curl_multi_add_handle(multi_, easy_); added != CURLM_OK) {
    return std::unexpected(curl_multi_strerror(added));
  }
  attached_ = true;
  started_ = Clock::now();

  runUntil([this] { return final_headers_; });
  if (final_headers_) return {};
  if (!stop_cause_ && result_ == CURLE_OK) return std::unexpected(serverSentNothing());
  return std::unexpected(failureCause());
}

bool HttpTransfer::gzipEncoded() const { return equalsIgnoringCase(content_encoding_, "gzip"); }

std::expected<bool, std::string> HttpTransfer::readBody(std::string& chunk) {
  chunk.clear();
  runUntil([this] { return !incoming_.empty(); });
  if (!incoming_.empty()) {
    // The two buffers trade places, so neither is allocated again.
    chunk.swap(incoming_);
    return true;
  }
  if (stop_cause_ || result_ != CURLE_OK) return std::unexpected(failureCause());
  return false;
}

template <typename Done>
void HttpTransfer::runUntil(Done done) {
  while (!done() && !ended_) {
    int running = 0;
    if (CURLMcode performed = curl_multi_perform(multi_, &running); performed != CURLM_OK) {
      stop(curl_multi_strerror(performed));
      return;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        ended_ = true;
        result_ = message->data.result;
      }
    }
    if (done() || ended_) return;
    if (std::optional<std::string> cause = connectLimitReached()) {
      stop(std::move(*cause));
      return;
    }
    const int wait_ms = connected_ ? kConnectedWaitMs : kConnectingWaitMs;
    if (CURLMcode polled = curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
        polled != CURLM_OK) {
      stop(curl_multi_strerror(polled));
      return;
    }
  }
}

std::optional<std::string> HttpTransfer::connectLimitReached() const {
  if (connected_) return std::nullopt;
  const Clock::time_point now = Clock::now();
  if (tls_started_) {
    if (now - *tls_started_ >= kTlsHandshakeLimit) return tlsHandshakeTimedOut(kTlsHandshakeLimit);
    return std::nullopt;
  }
  if (now - started_ >= kTcpConnectLimit && !tcpConnected()) {
    return tcpConnectTimedOut(kTcpConnectLimit);
  }
  return std::nullopt;
}

// libcurl tells nothing of the TCP connection on its own until the whole
// connection is up, proxy tunnel and TLS included; a socket tells it at once.
bool HttpTransfer::tcpConnected() const {
  for (curl_socket_t socket : sockets_) {
    sockaddr_storage peer;
    socklen_t length = sizeof peer;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0) return true;
  }
  return false;
}

void HttpTransfer::stop(std::string cause) {
  stop_cause_ = std::move(cause);
  ended_ = true;
  detach();
}

void HttpTransfer::detach() {
  if (attached_) curl_multi_remove_handle(multi_, easy_);
  attached_ = false;
}

std::string HttpTransfer::failureCause() const {
  if (stop_cause_) return *stop_cause_;
  const std::string_view described = trimmed(error_buffer_);
  if (!described.empty()) return std::string(described);
  return curl_easy_strerror(result_);
}

size_t HttpTransfer::onHeader(char* data, size_t size, size_t count, void* self) {
  HttpTransfer& transfer = *static_cast<HttpTransfer*>(self);
  const std::string_view line(data, size * count);
  // After the final headers only trailers can come, which change nothing.
  if (transfer.final_headers_) return line.size();
  if (line.starts_with("HTTP/")) {
    transfer.status_code_ = statusCodeOf(line);
    transfer.location_.clear();
    transfer.content_encoding_.clear();
  } else if (trimmed(line).empty()) {
    transfer.final_headers_ = transfer.status_code_ >= 200;
  } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    const std::string_view name = trimmed(line.substr(0, colon));
    const std::string_view value = trimmed(line.substr(colon + 1));
    // Like other clients, the first of repeated headers counts.
    if (equalsIgnoringCase(name, "Location") && transfer.location_.empty()) {
      transfer.location_ = value;
    } else if (equalsIgnoringCase(name, "Content-Encoding") &&
               transfer.content_encoding_.empty()) {
      transfer.content_encoding_ = value;
    }
  }
  return line.size();
}

size_t HttpTransfer::onBody(char* data, size_t size, size_t count, void* self) {
  HttpTransfer& transfer = *static_cast<HttpTransfer*>(self);
  if (transfer.final_headers_) transfer.incoming_.append(data, size * count);
  return size * count;
}

int HttpTransfer::onSocketOpened(void* self, curl_socket_t socket, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) static_cast<HttpTransfer*>(self)->sockets_.push_back(socket);
  return CURL_SOCKOPT_OK;
}

int HttpTransfer::onSocketClosing(void* self, curl_socket_t socket) {
  // Forgotten before it is closed, since its number may be used again.
  std::erase(static_cast<HttpTransfer*>(self)->sockets_, socket);
  return close(socket);
}

CURLcode HttpTransfer::onTlsStart(CURL*, void*, void* self) {
  static_cast<HttpTransfer*>(self)->tls_started_ = Clock::now();
  return CURLE_OK;
}

int HttpTransfer::onConnected(void* self, char*, char*, int, int) {
  static_cast<HttpTransfer*>(self)->connected_ = true;
  return CURL_PREREQFUNC_OK;
}

}  // namespace feed
