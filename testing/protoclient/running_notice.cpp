// LD_PRELOAD it into a plugin process to learn when the process runs code of
// its own: the loader runs this constructor after the executable's
// .preinit_array and before the executable's static initialisers, well
// before main. It writes one byte to the descriptor that
// PROTOCLIENT_RUNNING_FD names.

#include <stdlib.h>
#include <unistd.h>

namespace {

[[gnu::constructor]] void TellTheTest() {
  const char* fd = getenv("PROTOCLIENT_RUNNING_FD");
  if (fd == nullptr) {
    return;
  }
  int n = atoi(fd);
  [[maybe_unused]] ssize_t written = write(n, "r", 1);
  close(n);
}

}  // namespace
