// minizip over bytes in memory: the ZIP-based formats of the plug-ins (documents, CorelDRAW
// drawings) and the program's skin archive are read without a file.
#pragma once

#include <unzip.h>

#include <cstdint>

// Opens the ZIP archive held in data[0, size) with minizip, reading the bytes where they lie
// (nothing is copied: the bytes must stay valid and unchanged until unzClose). Returns null
// when minizip finds no archive there (no end-of-central-directory record, a damaged one).
// Reads and seeks never go outside the bytes; the handle is closed with unzClose.
unzFile OpenZipInMemory(const void* data, uint64_t size);
