// Stand-in for the updater library: loading it runs this initialiser, nothing else. The
// initialiser also creates the file "korvane" in the folder QXR_MARKER_DIR names (when set),
// so the tests can tell that a refused copy never ran.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern "C" {
int g_korvaneStubLoads = 0;
}

namespace {
struct LoadCounter {
  LoadCounter() {
    ++g_korvaneStubLoads;
    if (const char* dir = std::getenv("QXR_MARKER_DIR")) {
      const int fd = ::open((std::string(dir) + "/korvane").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    }
  }
} g_counter;
}  // namespace
