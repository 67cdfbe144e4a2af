// How much of a deleted NTFS file's data the volume has not given to other files yet,
// from the volume's cluster bitmap ($Bitmap, record 6).
#pragma once

class CNTFSVolume;
class CAttrBase;

// 0 to 100: 100 for a resident attribute; for a non-resident one the average over its
// runs of the share of $Bitmap bytes covering the run that are all free (0 for an empty
// run list or an unreadable $Bitmap). A sparse run, and a run whose first bitmap byte
// lies past the bitmap, counts 100.
int GetNtfsRecoverablePercent(CNTFSVolume* volume, CAttrBase* data);
