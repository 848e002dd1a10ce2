// The files that variables of the environment name for the libraries,
// checked before any library opens them.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace dbupdate {

// What a variable must name: a file to read, a folder, or a file that the
// library writes and creates when it is not there yet.
enum class NamedFileKind { kRegularFile, kDirectory, kRegularFileOrNone };

// Whether `path`, the value of `variable`, names a file of `kind` (or a link
// to one); the text to end the run with if not, a missing file included
// unless the kind allows one.
std::expected<void, std::string> checkNamedFile(std::string_view variable, const std::string& path,
                                                NamedFileKind kind);

// Checks SSL_CERT_FILE (the feed's CA bundle) and OPENSSL_CONF (read when the
// TLS library starts, in the MySQL client's start-up as well as the HTTP
// client's), which must each name a regular file, SSL_CERT_DIR (the feed's
// CA folder), which must name a directory, and SSLKEYLOGFILE (where the HTTP
// client appends the feed's TLS secrets), which must name a regular file or
// nothing yet; unset or empty, each is left to the libraries' defaults. The
// libraries open these files with plain opens that wait for the other end
// when one is a FIFO, and no limit covers that wait; a directory that is a
// file instead only fails the feed's TLS handshake, after the table has been
// emptied. Called once .env is merged, since .env may set them, and before
// any library starts.
std::expected<void, std::string> checkLibraryFiles();

}  // namespace dbupdate
