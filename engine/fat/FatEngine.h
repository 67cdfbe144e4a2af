// The FAT16, FAT32 and exFAT parts of the engine: their volume scans and file writers.
//
// RegisterFatEngine puts the scans of "FAT32", "FAT", "exFAT" and their "_RAW" forms into
// the scan controller's dispatch table and the reader-writers of FS_TYPE_FAT32,
// FS_TYPE_FAT16 and FS_TYPE_EXFAT into the recovery factory. The program and the
// command-line drivers call it once at start-up, before a scan or recovery runs; calling
// it again does no harm.
#pragma once

void RegisterFatEngine();
