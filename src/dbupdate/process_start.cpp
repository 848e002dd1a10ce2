// The first code of the program that runs: from .preinit_array, which the
// dynamic loader calls before the constructors of any library and of the
// program itself, so that the process is undumpable from its first
// instruction on (the loader's own work aside) and nothing can have opened a
// file in place of a closed standard descriptor. Only an executable's
// preinit array is called, and a static library's object is linked only when
// something names it: this file is built into the executable itself (an
// object library).
#include "dbupdate/fatal.h"
#include "dbupdate/process_setup.h"

namespace {

void startProcess(int, char**, char**) {
  if (auto undumpable = dbupdate::makeUndumpable(); !undumpable) {
    dbupdate::fatal(undumpable.error());
  }
  if (auto opened = dbupdate::openClosedStandardDescriptors(); !opened) {
    dbupdate::fatal(opened.error());
  }
  dbupdate::ignoreBrokenPipeSignal();
}

[[gnu::used, gnu::section(".preinit_array")]] void (*start_process)(int, char**, char**) =
    startProcess;

}  // namespace
