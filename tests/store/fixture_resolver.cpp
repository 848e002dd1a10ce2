// Takes the place of the C library's getaddrinfo() in the test binary that
// links this file, and calls the C library's own one for every other name.
#include "fixture_resolver.h"

#include <dlfcn.h>
#include <netdb.h>

#include <mutex>
#include <optional>
#include <utility>

namespace store_test {
namespace {

std::mutex mutex;
// Holds no value while no fixture lives. The state is process-wide, so a second live object would
// replace the first one's names.
std::optional<std::map<std::string, std::string>> fixture_addresses;
std::vector<std::string> fixture_lookups;

}  // namespace

FixtureResolver::FixtureResolver(std::map<std::string, std::string> addresses) {
  const std::lock_guard lock(mutex);
  fixture_addresses = std::move(addresses);
  fixture_lookups.clear();
}

FixtureResolver::~FixtureResolver() {
  const std::lock_guard lock(mutex);
  fixture_addresses.reset();
}

std::vector<std::string> FixtureResolver::lookups() const {
  const std::lock_guard lock(mutex);
  return fixture_lookups;
}

}  // namespace store_test

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
  using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  // RTLD_NEXT finds the definition after this one; a plain call by name would come back here and
  // recurse.
  static const auto library_lookup = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
  // Copied out under the lock, so that the library's lookup below runs without holding it.
  std::optional<std::string> address;
  if (node != nullptr) {
    const std::lock_guard lock(store_test::mutex);
    const auto& addresses = store_test::fixture_addresses;
    if (addresses && addresses->contains(node)) {
      // Recorded before the answer is chosen, so names answered as unknown count too, and repeats
      // are kept.
      store_test::fixture_lookups.push_back(node);
      address = addresses->at(node);
    }
  }
  if (!address) return library_lookup(node, service, hints, result);
  if (address->empty()) return EAI_NONAME;
  addrinfo numeric = hints == nullptr ? addrinfo{} : *hints;
  numeric.ai_flags |= AI_NUMERICHOST;
  return library_lookup(address->c_str(), service, &numeric, result);
}
