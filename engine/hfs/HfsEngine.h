// The HFS+ part of the engine: its scan, its file writer and the probe of RAW volumes.
//
// RegisterHfsEngine puts the scan of "HFS Plus" into the scan controller's dispatch table,
// the reader-writer of FS_TYPE_HFSPLUS into the recovery factory, and ProbeHfsPlusVolume
// into the volume list, so that a volume the system shows as RAW and that holds HFS+ or
// HFSX is listed as "HFS Plus". The program and the command-line drivers call it once at
// start-up, before volumes are listed or a scan or recovery runs; calling it again does no
// harm.
#pragma once

void RegisterHfsEngine();

// True when the volume of that drive letter opens as HFS+ or HFSX (volume header and the
// header nodes of the catalog and extents B-trees).
bool ProbeHfsPlusVolume(wchar_t letter);
