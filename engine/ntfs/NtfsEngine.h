// The NTFS part of the engine: its deleted-file scans and its file writer.
//
// RegisterNtfsEngine puts the scans of "NTFS" and "NTFS_RAW" into the scan controller's
// dispatch table and the reader-writer of FS_TYPE_NTFS into the recovery factory. The
// program and the command-line drivers call it once at start-up, before a scan or recovery
// runs; calling it again does no harm.
#pragma once

void RegisterNtfsEngine();
