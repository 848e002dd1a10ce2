#include "store/seed_rows.h"

namespace store {

// Each link names the VirusTotal report on the URL "http://<domain>/" by its
// identifier, the SHA-256 of that URL in lower-case hexadecimal.
const std::array<SeedRow, 2> kSeedRows = {{
    {"account-verify-login.com", "Dremko",
     "https://www.virustotal.com/gui/url/"
     "4c92bf6acfcc0f98ef1a7c8047cd7519e11914aeae6bb8bcc585ca06859d3df4?nocache=1"},
    {"wallet-restore-support.net", "Dremko",
     "https://www.virustotal.com/gui/url/"
     "04463eda62db7b9293a8784fedecfe19213613b32fd2bb2b49c8417a314fade2?nocache=1"},
}};

}  // namespace store
