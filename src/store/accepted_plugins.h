// The authentication plugins that the client lets a server ask for.
#pragma once

#include <string_view>

namespace store {

// In the client library's form: names apart by commas. The library matches
// the list as a substring, and checks the plugin of the server's greeting as
// well as any it switches to later. Each of these sends a scramble, a
// signature or an RSA-encrypted password, never the password: client_ed25519
// signs the server's nonce with a key derived from it, and parsec does so
// with a key derived by PBKDF2 from it and the server's salt. Everything
// else, the clear-text and dialog plugins and the pre-4.1 scramble among
// them, is refused.
inline constexpr char kAcceptedPlugins[] =
    "caching_sha2_password,sha256_password,mysql_native_password,client_ed25519,parsec";

}  // namespace store
