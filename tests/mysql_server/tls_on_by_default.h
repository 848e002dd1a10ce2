// Client handles that start with TLS and certificate verification on, as
// builds of the MySQL client library from version 3.4 on may have it by
// default, so that a test shows what goes out whatever the library's defaults.
#pragma once

namespace client_defaults {

// While an object lives, every handle that mysql_init() returns in this
// process has TLS required and the server's certificate checked before the
// caller sets any option of its own.
class TlsOnByDefault {
 public:
  TlsOnByDefault();
  TlsOnByDefault(const TlsOnByDefault&) = delete;
  TlsOnByDefault& operator=(const TlsOnByDefault&) = delete;
  ~TlsOnByDefault();
};

}  // namespace client_defaults
