// libFuzzer target of the RTF reader: the three conversion functions over any bytes (the
// file form through a temporary file), with the reader's messages discarded.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "plugins/fmt_text/rtf/RtfText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::ostringstream quiet;
  std::string out;
  std::istringstream stream(input);
  const bool viaStream = RtfReader::RtfStream2TextStringLogged(out, stream, quiet);
  if (viaStream && input.compare(0, 3, "{\\r") != 0) __builtin_trap();  // only RTF gives text

  // The string and file forms log to the standard error stream: only for small inputs,
  // which keeps the log short.
  if (size <= 64) {
    std::string viaString;
    if (RtfReader::RtfString2TextString(viaString, input) != viaStream) __builtin_trap();
    if (viaStream && viaString != out) __builtin_trap();
    char path[] = "/tmp/fuzz_rtf_XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) {
      if (write(fd, data, size) == static_cast<ssize_t>(size)) {
        std::string viaFile;
        if (RtfReader::RtfFile2TextString(viaFile, path) != viaStream) __builtin_trap();
      }
      close(fd);
      unlink(path);
    }
  }
  return 0;
}
