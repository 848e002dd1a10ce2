#include "feed/feed_client.h"

namespace feed {

FeedSettings defaultFeedSettings() {
  // FEED_URL comes from the build (the CMake cache variable of that name).
  return FeedSettings{.endpoint = FEED_URL,
                      .identification = "quillon db updater via C++",
                      .connect_limits = {}};
}

}  // namespace feed
