// Takes the place of the client library's mysql_init() in the test binary that
// links this file, and calls the library's own one.
#include "tls_on_by_default.h"

#include <dlfcn.h>
#include <mysql.h>

#include <atomic>

namespace client_defaults {
namespace {

std::atomic<bool> tls_on{false};

}  // namespace

TlsOnByDefault::TlsOnByDefault() { tls_on = true; }
TlsOnByDefault::~TlsOnByDefault() { tls_on = false; }

}  // namespace client_defaults

extern "C" MYSQL* STDCALL mysql_init(MYSQL* mysql) {
  using Init = MYSQL* (*)(MYSQL*);
  static const auto library_init = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "mysql_init"));
  MYSQL* handle = library_init(mysql);
  if (handle != nullptr && client_defaults::tls_on) {
    const my_bool on = 1;
    mysql_optionsv(handle, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
    mysql_optionsv(handle, MYSQL_OPT_SSL_ENFORCE, &on);
  }
  return handle;
}
