// The files that variables of the environment name for the libraries,
// checked before any library opens them.
#include "dbupdate/library_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dbupdate/dbupdate_texts.h"

namespace dbupdate {
namespace {

// The words must fit after "is" in the refusal. A symbolic link has no case, since the mode comes
// from stat, which follows links.
std::string_view fileTypeName(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a file of unknown type";
}

}  // namespace

std::expected<void, std::string> checkNamedFile(std::string_view variable, const std::string& path,
                                                NamedFileKind kind) {
  const bool folder = kind == NamedFileKind::kDirectory;
  // A kind that allows a missing file still asks for a regular one when something is there.
  const std::string_view wanted = folder ? "a directory" : "a regular file";
  struct stat status {};
  // Looks the path up without opening it, so a FIFO cannot make it wait. A link is judged by its
  // target, and a dangling one fails with ENOENT as a missing file does.
  if (::stat(path.c_str(), &status) != 0) {
    // Only ENOENT counts as "not there yet"; a path that leads through a regular file gives
    // ENOTDIR and is refused.
    if (errno == ENOENT && kind == NamedFileKind::kRegularFileOrNone) return {};
    return std::unexpected(namedFileNotFoundText(variable, wanted, path, std::strerror(errno)));
  }
  const bool right = folder ? S_ISDIR(status.st_mode) : S_ISREG(status.st_mode);
  if (!right) {
    return std::unexpected(
        namedFileOfWrongTypeText(variable, wanted, path, fileTypeName(status.st_mode)));
  }
  return {};
}

std::expected<void, std::string> checkLibraryFiles() {
  static constexpr struct {
    const char* variable;
    NamedFileKind kind;
  } kNamedFiles[] = {
      {"SSL_CERT_FILE", NamedFileKind::kRegularFile},
      {"SSL_CERT_DIR", NamedFileKind::kDirectory},
      {"OPENSSL_CONF", NamedFileKind::kRegularFile},
      {"SSLKEYLOGFILE", NamedFileKind::kRegularFileOrNone},
  };
  // Ends at the first refusal, in the table's order, so a later variable's fault shows only once
  // the earlier one is mended.
  for (const auto& named : kNamedFiles) {
    const char* path = std::getenv(named.variable);
    if (path == nullptr || *path == '\0') continue;
    if (auto checked = checkNamedFile(named.variable, path, named.kind); !checked) return checked;
  }
  return {};
}

}  // namespace dbupdate
