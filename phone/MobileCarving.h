// The deep scan's carving: every database the image scan found is copied out of the scanned
// image into the tools folder as RecvFile000.db, RecvFile001.db, ..., for the worker to read
// (CMobileWorker::DeepScan). The phone page runs it on a thread of its own once the image scan
// started for WM_MOBILE_NOTIFY code 21 has ended.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

class CMobileWorker;
class CResultStore;

// After each found item: the number of items in the list and the number of files named so
// far (the page shows "MobileDepthRecvFile" with the two and counter x 1000 / items).
using MobileCarvingProgress = std::function<void(size_t items, int carved)>;

// The carved file of a number in folder: folder/RecvFileNNN.db (three digits at least).
std::string CarvedDatabasePath(const std::string& folder, int number);

// Copies the finds of results out of its deep-scan device into the tools folder, in list
// order, while the worker's stop flag is clear: a find of size 0 or marked not valid ends
// the carving there; a file that cannot be created is skipped (its number used up); a stop
// during a copy deletes that file. Carved files of an earlier scan are deleted first. The
// device is read under the result store's lock; without a device nothing is carved. Sets the worker's
// carving-done flag on every path (nothing is done without a worker).
void CarveFoundDatabases(CMobileWorker* worker, const CResultStore* results,
                         const MobileCarvingProgress& progress = {});
