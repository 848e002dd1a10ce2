// What fetching and holding a feed costs in memory: requestFeed and
// readDomainList against the URL given, as the tool does before its inserts,
// then the process's peak resident size. With --gzip-bomb, the body is instead
// a gzip answer of about 1 MB made here, which decodes to 1 GiB of one kind of
// text the list does not keep, read through the same gzip and JSON decoders.
//
// usage: feed_memory URL
//        feed_memory --gzip-bomb white-space|digits|empty-strings|huge-string
// The proxy and the trust store come from the environment, as for the tool.
// Prints one line of key=value figures: the domains and their bytes (or the
// decode's error on standard error); the time from the request to the answer's
// headers, and from there to the decoded list (reading and decoding the body);
// the encoded and decoded size of a bomb; and the resident size at start and
// at its peak, in KiB (VmHWM, and ru_maxrss as a second opinion).
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "feed/domain_list_decoder.h"
#include "feed/feed_client.h"
#include "feed/gzip_decoder.h"

namespace {

constexpr std::size_t kBombBytes = std::size_t{1} << 30;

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

long maxrssKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The bomb's decoded text: a head, a unit repeated to fill 1 GiB, a tail.
struct BombText {
  std::string_view kind, head, unit, tail;
};

constexpr BombText kBombs[] = {
    {"white-space", "[", " ", "]"},
    {"digits", "[", "7", "]"},
    {"empty-strings", "[", "\"\",", "\"\"]"},
    {"huge-string", "[\"", "x", "\"]"},
};

// One gzip member of `text`, compressed a megabyte at a time so that the
// decoded gigabyte is never held.
std::string gzipBomb(const BombText& text) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 9, Z_DEFAULT_STRATEGY);
  std::string encoded;
  std::vector<char> out(1 << 16);
  const auto compress = [&](std::string_view piece, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z.avail_in = static_cast<uInt>(piece.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      encoded.append(out.data(), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  std::string block;
  while (block.size() + text.unit.size() <= (1 << 20)) block += text.unit;
  const std::size_t units = (kBombBytes - text.head.size() - text.tail.size()) / text.unit.size();
  const std::size_t units_per_block = block.size() / text.unit.size();
  compress(text.head, Z_NO_FLUSH);
  for (std::size_t done = 0; done < units; done += units_per_block) {
    const std::size_t count = std::min(units_per_block, units - done);
    compress(std::string_view(block).substr(0, count * text.unit.size()), Z_NO_FLUSH);
  }
  compress(text.tail, Z_FINISH);
  deflateEnd(&z);
  return encoded;
}

// A gzip body in memory, decoded on the way as the tool's body stream does.
class GzipBody : public std::streambuf {
 public:
  explicit GzipBody(std::string_view encoded) : unread_(encoded), decoded_(64 * 1024) {}
  std::size_t decodedBytes() const { return decoded_bytes_; }

 protected:
  int_type underflow() override {
    auto filled = gzip_.decode(&unread_, decoded_);
    if (!filled || *filled == 0) return traits_type::eof();
    decoded_bytes_ += *filled;
    setg(decoded_.data(), decoded_.data(), decoded_.data() + *filled);
    return traits_type::to_int_type(*gptr());
  }

 private:
  feed::GzipDecoder gzip_;
  std::string_view unread_;
  std::vector<char> decoded_;
  std::size_t decoded_bytes_ = 0;
};

// Only numbers go to standard output; a failed decode's text goes to standard error.
void printDomains(const std::expected<feed::DomainList, std::string>& domains) {
  if (!domains) {
    std::fprintf(stderr, "feed_memory: %s\n", domains.error().c_str());
    std::printf("failed=1 ");
    return;
  }
  std::size_t text_bytes = 0;
  for (const feed::Domain& domain : *domains) text_bytes += domain.length;
  std::printf("failed=0 domains=%zu text_bytes=%zu ", domains->size(), text_bytes);
}

int measureBomb(std::string_view kind) {
  const auto bomb = std::ranges::find(kBombs, kind, &BombText::kind);
  if (bomb == std::end(kBombs)) {
    std::fprintf(stderr, "feed_memory: no bomb of kind %.*s\n", static_cast<int>(kind.size()),
                 kind.data());
    return EXIT_FAILURE;
  }
  const std::string encoded = gzipBomb(*bomb);
  const long start_kib = statusKib("VmRSS");
  using Clock = std::chrono::steady_clock;
  const Clock::time_point started = Clock::now();
  GzipBody body(encoded);
  const auto domains = feed::decodeDomainList(body);
  const std::chrono::duration<double> body_seconds = Clock::now() - started;
  printDomains(domains);
  std::printf(
      "encoded_bytes=%zu decoded_bytes=%zu body_seconds=%.6f start_kib=%ld peak_kib=%ld "
      "maxrss_kib=%ld\n",
      encoded.size(), body.decodedBytes(), body_seconds.count(), start_kib, statusKib("VmHWM"),
      maxrssKib());
  return EXIT_SUCCESS;
}

int measureFeed(const char* url) {
  const long start_kib = statusKib("VmRSS");
  feed::FeedSettings settings = feed::defaultFeedSettings();
  settings.endpoint = url;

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

  std::printf("status=%d ", response->statusCode());
  printDomains(domains);
  std::printf("request_seconds=%.6f body_seconds=%.6f start_kib=%ld peak_kib=%ld maxrss_kib=%ld\n",
              request_seconds.count(), body_seconds.count(), start_kib, statusKib("VmHWM"),
              maxrssKib());
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--gzip-bomb") return measureBomb(argv[2]);
  if (argc == 2) return measureFeed(argv[1]);
  std::fprintf(stderr,
               "usage: feed_memory URL\n"
               "       feed_memory --gzip-bomb white-space|digits|empty-strings|huge-string\n");
  return EXIT_FAILURE;
}
