// Fuzz target: LZNT1 decompression of one compression unit.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "disk/fs/ntfs/Lznt1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The low four bits of the first byte pick 4096 to 65536 bytes in 4096-byte steps: 0x13 gives 3,
  // hence 16384. The buffer has the largest size in every case.
  const uint32_t outputSize = 4096u * (1 + (data[0] & 15));
  std::vector<uint8_t> out(65536);
  std::vector<uint8_t> in(data + 1, data + size);  // exactly the input: overreads show
  int inLeft = -1, outLeft = -1;
  if (DecompressLznt1(out.data(), in.data(), static_cast<uint32_t>(in.size()), &inLeft, &outLeft,
                      outputSize) == 0) {
    // Leftover counts are checked only after a return of 0; one outside its buffer traps, which
    // the fuzzer records as a crash.
    if (inLeft < 0 || static_cast<size_t>(inLeft) > in.size() || outLeft < 0 || outLeft > 65536)
      __builtin_trap();
  }
  return 0;
}
