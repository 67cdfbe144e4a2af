// Stand-in for a patch library: loading it runs this initialiser, which creates the file
// "patch-loaded" in the folder QXR_MARKER_DIR names (when set), so the tests can tell whether
// a download was ever loaded.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {
struct PatchMarker {
  PatchMarker() {
    if (const char* dir = std::getenv("QXR_MARKER_DIR")) {
      const int fd =
          ::open((std::string(dir) + "/patch-loaded").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    }
  }
} g_marker;
}  // namespace
