// Decode speed of the feed's body: a JSON array of domains read from memory,
// so neither the network nor gzip takes part.
//
// usage: domain_list_decoder_bench FEED_FILE [--benchmark_... flags]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <spanstream>
#include <string>

#include "feed/domain_list_decoder.h"

namespace {

void decodeBody(benchmark::State& state, std::string& body) {
  std::size_t domains = 0;
  for (auto _ : state) {
    // Decoding consumes the buffer, so each pass needs a new one over the same bytes; body itself
    // is only read, though the span needs it non-const.
    std::spanbuf buffer(std::span<char>(body.data(), body.size()), std::ios::in);
    auto list = feed::decodeDomainList(buffer);
    if (!list) {
      state.SkipWithError(list.error().c_str());
      return;
    }
    domains = list->size();
    // Keeps the decode from being optimised away. The list is destroyed at the end of each pass,
    // so releasing it is timed too.
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * body.size()));
  state.counters["domains"] = static_cast<double>(domains);
  // kIsRate divides by the elapsed time, so this takes the total over all passes: 10 passes of 500
  // domains give 5000, while the plain counter stays 500.
  state.counters["domains_per_second"] = benchmark::Counter(
      static_cast<double>(domains * static_cast<std::size_t>(state.iterations())), benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has taken its own flags out of argv, so only the program name and FEED_FILE may
  // remain.
  if (argc != 2) {
    std::fprintf(stderr, "usage: domain_list_decoder_bench FEED_FILE [--benchmark_... flags]\n");
    return EXIT_FAILURE;
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::string body{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  benchmark::RegisterBenchmark("decodeDomainList",
                               [&body](benchmark::State& state) { decodeBody(state, body); })
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return EXIT_SUCCESS;
}
