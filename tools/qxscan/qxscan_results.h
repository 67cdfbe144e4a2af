// qxscan's result files: "scan ... --save FILE.srf" and "recover --from FILE.srf --to DIR"
// (see qxscan_results.cpp).
#pragma once

#include <string>

class CResultStore;
class CScanControl;

// Saves the finished scan of source (an image file or a block device) in results as a result
// file of mode scanMode. Prints a line on failure; the exit status (0 saved, 1 not).
int SaveQxscanResult(const std::string& resultPath, int scanMode, const std::string& source,
                     const CResultStore& results, const CScanControl& scan);

// Loads a result file and recovers every item in it into target. The exit status: 0 every
// file written, 1 a failed file, 2 a file or device that cannot be used or a refused target.
int RecoverFromResultFile(const std::string& resultPath, const std::string& target, bool keepStructure);
