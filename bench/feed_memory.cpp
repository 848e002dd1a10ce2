// What fetching and holding a feed costs in memory: requestFeed and
// readDomainList against the URL given, as the tool does before its inserts,
// then the process's peak resident size.
//
// usage: feed_memory URL
// The proxy and the trust store come from the environment, as for the tool.
// Prints one line of key=value figures: the domains and their bytes; the time
// from the request to the answer's headers, and from there to the decoded list
// (reading and decoding the body); and the resident size at start and at its
// peak, in KiB (VmHWM, and ru_maxrss as a second opinion).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "feed/feed_client.h"

namespace {

// A "VmRSS:" or "VmHWM:" line of /proc/self/status, in KiB.
long statusKib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string name;
  long kib = -1;
  while (status >> name) {
    if (name == field + ":") {
      status >> kib;
      break;
    }
    status.ignore(1 << 16, '\n');
  }
  return kib;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: feed_memory URL\n");
    return EXIT_FAILURE;
  }
  const long start_kib = statusKib("VmRSS");
  feed::FeedSettings settings = feed::defaultFeedSettings();
  settings.endpoint = argv[1];

  using Clock = std::chrono::steady_clock;
  const Clock::time_point started = Clock::now();
  auto response = feed::requestFeed(settings);
  if (!response) {
    std::fprintf(stderr, "feed_memory: %s\n", response.error().c_str());
    return EXIT_FAILURE;
  }
  const Clock::time_point answered = Clock::now();
  auto domains = feed::readDomainList(*response);
  if (!domains) {
    std::fprintf(stderr, "feed_memory: %s\n", domains.error().c_str());
    return EXIT_FAILURE;
  }
  const std::chrono::duration<double> request_seconds = answered - started;
  const std::chrono::duration<double> body_seconds = Clock::now() - answered;
  response->close();

  std::size_t text_bytes = 0;
  for (std::string_view domain : *domains) text_bytes += domain.size();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "status=%d domains=%zu text_bytes=%zu request_seconds=%.6f body_seconds=%.6f start_kib=%ld "
      "peak_kib=%ld maxrss_kib=%ld\n",
      response->statusCode(), domains->size(), text_bytes, request_seconds.count(),
      body_seconds.count(), start_kib, statusKib("VmHWM"), usage.ru_maxrss);
  return EXIT_SUCCESS;
}
