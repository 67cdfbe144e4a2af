// The one recogniser of a file system from the first bytes of a volume or partition. The
// volume list names volumes with it (qx_fsprobe.h) and the partition readers and the
// lost-partition search take their file-system codes from it (disk/fscodes.h).
//
// Rules, first match wins:
//   1. "NTFS    " at byte 3 with a bytes-per-sector value of 512, 1024, 2048 or 4096: NTFS.
//   2. "EXFAT   " at byte 3: exFAT.
//   3. A FAT BIOS parameter block, whatever the OEM name says (Microsoft's FAT documentation,
//      version 1.03): a jump at byte 0, a sane sector size, sectors per cluster a power of
//      two up to 128, reserved sectors and FATs, a media byte, a FAT size and a total sector
//      count that leaves room for data. A 16-bit FAT size of 0 with no fixed root directory
//      and a 32-bit FAT size is FAT32; otherwise a fixed root directory is needed and the
//      count of data clusters tells FAT12 (below 4,085) from FAT16 (below 65,525); more
//      clusters than FAT16 can number under a 16-bit FAT size is no FAT volume.
//   4. "H+" or "HX" at byte 1024 (the HFS+ and HFSX volume header): HFS+.
//   5. "NXSB" at byte 32 (the APFS container superblock): APFS.
//   6. A parameter block shaped like NTFS's whatever its OEM name: FAT count, root entries,
//      both total-sector fields and the 16-bit FAT size all zero, 0x00800080 at byte 36, and
//      a sane sector size: NTFS.
//   7. An NSR02 or NSR03 descriptor in the volume recognition sequence from byte 32,768
//      (ECMA-167 part 2; one descriptor per 2048 bytes, or per 4096): UDF.
// Rules 1 to 3 and 6 need the first 512 bytes; what the data do not hold is not looked at.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

enum class BootSectorKind { None, Ntfs, Exfat, Fat12, Fat16, Fat32, HfsPlus, Apfs, Udf };

BootSectorKind RecogniseBootSector(const uint8_t* data, size_t size);

}  // namespace qx
