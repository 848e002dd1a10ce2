// One GET at a time on a libcurl handle. A multi handle drives it, so that the
// caller gets control back as soon as an answer's headers are in and reads the
// body afterwards, at its own pace.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>

namespace feed {

class HttpTransfer {
 public:
  // Every request carries the header X-Identity: identification.
  static std::expected<std::unique_ptr<HttpTransfer>, std::string> create(
      const std::string& identification);
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // Sends GET url, abandoning any earlier answer, and returns once the final
  // answer's status line and headers are in (1xx answers are not final).
  // Error: the cause, for a text that names the URL.
  std::expected<void, std::string> fetchHeaders(const std::string& url);

  int statusCode() const { return status_code_; }
  const std::string& location() const { return location_; }
  bool gzipEncoded() const;

  // Replaces `chunk` with the body bytes that have arrived, as they came off
  // the wire, waiting for some when none have. Returns false at the body's end.
  std::expected<bool, std::string> readBody(std::string& chunk);

 private:
  using Clock = std::chrono::steady_clock;

  HttpTransfer() = default;

  static size_t onHeader(char* data, size_t size, size_t count, void* self);
  static size_t onBody(char* data, size_t size, size_t count, void* self);
  static int onSocketOpened(void* self, curl_socket_t socket, curlsocktype purpose);
  static int onSocketClosing(void* self, curl_socket_t socket);
  static CURLcode onTlsStart(CURL* easy, void* ssl_context, void* self);
  static int onConnected(void* self, char* remote_ip, char* local_ip, int remote_port,
                         int local_port);

  // Runs the transfer until `done()` holds or the transfer has ended.
  template <typename Done>
  void runUntil(Done done);
  std::optional<std::string> connectLimitReached() const;
  bool tcpConnected() const;
  void stop(std::string cause);
  void detach();
  std::string failureCause() const;

  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  char error_buffer_[CURL_ERROR_SIZE] = {};
  bool attached_ = false;  // easy_ is on multi_

  // The current request.
  Clock::time_point started_;
  std::vector<curl_socket_t> sockets_;  // opened for this request, connected or not
  std::optional<Clock::time_point> tls_started_;
  bool connected_ = false;  // TCP, proxy tunnel and TLS are all up
  bool ended_ = false;
  CURLcode result_ = CURLE_OK;
  std::optional<std::string> stop_cause_;
  int status_code_ = 0;
  bool final_headers_ = false;
  std::string location_;
  std::string content_encoding_;
  std::string incoming_;  // body bytes not yet handed out
};

}  // namespace feed
