// One GET at a time on a libcurl handle. A multi handle drives it, so that the
// caller gets control back as soon as an answer's headers are in and reads the
// body afterwards, at its own pace.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "feed/connect_limits.h"
#include "feed/curl_handles.h"
#include "feed/feed_client.h"

namespace feed {

class HttpTransfer {
 public:
  // Every request carries the header X-Identity: identification, and its
  // set-up runs under `limits`.
  static std::expected<std::unique_ptr<HttpTransfer>, std::string> create(
      const std::string& identification, ConnectLimitSettings limits);
  // Takes the handle off the multi handle before either is cleaned up.
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // Sends GET url (https only), abandoning any earlier answer, and returns once
  // the final answer's status line and headers are in (1xx answers are not
  // final). Error: the cause, for a text that names the URL.
  std::expected<void, std::string> fetchHeaders(const std::string& url);

  // The final answer's status code and headers, as libcurl read them.
  int statusCode() const { return request_.status_code; }
  const std::string& location() const { return request_.location; }
  bool gzipEncoded() const;

  // Replaces `chunk` with the body bytes that have arrived, as they came off
  // the wire, waiting for some when none have; at most kMostBodyBytesHeld of
  // them, or one piece of libcurl's where that is longer. Returns false at
  // the body's end.
  std::expected<bool, std::string> readBody(std::string& chunk);

  // How many body bytes the transfer holds for the reader before it pauses
  // the download. With the caller's chunk, twice this is what reading the
  // body costs on top of libcurl's own buffers.
  static constexpr std::size_t kMostBodyBytesHeld = 128 * 1024;

 private:
  using Clock = ConnectLimits::Clock;

  // Everything that belongs to one request. fetchHeaders replaces it whole, so
  // nothing of an earlier hop can leak into the next.
  struct Request {
    Request(ConnectLimitSettings limit_settings, Clock::time_point started)
        : limits(limit_settings, started) {}

    ConnectLimits limits;
    std::vector<curl_socket_t> sockets;  // opened for this request, connected or not
    // The proxy is reached over TLS, so a handshake of its own comes first.
    // A host that NO_PROXY names is reached directly even so, and its
    // handshake then counts as the proxy's.
    bool proxy_speaks_tls = false;
    bool ended = false;
    CURLcode result = CURLE_OK;
    std::optional<std::string> stop_cause;
    bool final_headers = false;
    int status_code = 0;
    std::string location;
    std::string content_encoding;
    std::string incoming;  // body bytes not yet handed out
    // libcurl holds the piece that did not fit in `incoming` and sends no
    // more until the transfer is resumed.
    bool body_paused = false;
    // Nobody reads this request's body any more: what libcurl still hands
    // over is dropped.
    bool body_abandoned = false;
    // libcurl's CURLOPT_ERRORBUFFER: it keeps its address, since request_ is
    // replaced by assignment, never moved.
    char error_buffer[CURL_ERROR_SIZE] = {};
  };

  explicit HttpTransfer(ConnectLimitSettings limits);

  static size_t onHeader(char* data, size_t size, size_t count, void* self);
  static size_t onBody(char* data, size_t size, size_t count, void* self);
  static int onSocketOpened(void* self, curl_socket_t socket, curlsocktype purpose);
  static int onSocketClosing(void* self, curl_socket_t socket);
  static CURLcode onTlsStart(CURL* easy, void* ssl_context, void* self);
  static int onConnected(void* self, char* remote_ip, char* local_ip, int remote_port,
                         int local_port);

  std::expected<void, std::string> setProxy();
  // Runs the transfer until `done()` holds or the transfer has ended.
  template <typename Done>
  void runUntil(Done done);
  std::optional<std::string> connectLimitReached();
  bool tcpConnected() const;
  void readFinalHeaders();
  std::string headerValue(const char* name) const;
  void stop(std::string cause);
  void resumeBody();
  void detach();
  std::string failureCause() const;

  const ConnectLimitSettings limit_settings_;

  // libcurl's callbacks hold `this`, so a transfer never moves: it lives on
  // the heap, behind the unique_ptr that create() returns.
  //
  // Members are destroyed in reverse order. The easy handle goes first; then
  // the multi handle, whose cleanup closes the cached connections and calls
  // onSocketClosing(this), which touches request_; then request_; the header
  // list, which the easy handle uses, goes last.
  CurlStringList headers_;
  Request request_;
  CurlMulti multi_;
  CurlEasy easy_;
  bool attached_ = false;  // easy_ is on multi_
};

}  // namespace feed
