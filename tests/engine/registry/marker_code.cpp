// Code that must never run when the registry refuses the file holding it: its initialiser
// creates the file MARKER_NAME in the folder QXR_MARKER_DIR names (when set).
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

__attribute__((constructor)) void LeaveMarker() {
  const char* dir = std::getenv("QXR_MARKER_DIR");
  if (dir == nullptr) return;
  const std::string path = std::string(dir) + "/" + MARKER_NAME;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

}  // namespace

// The executables built from this file do nothing else.
int main() { return 0; }
