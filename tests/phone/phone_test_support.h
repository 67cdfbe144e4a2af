// What the phone tests share: the databases made once per run by the generator script, their
// expectation files, and rows written in the expectation files' value form.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "phone/MobileTypes.h"

namespace phonetest {

// The folder holding NAME.db and NAME.expect for every generated database (made on first use;
// empty when the generator failed).
const std::filesystem::path& DatabaseFolder();

struct Expectation {
  int kind = 0;
  std::string table;
  int pageSize = 0;
  std::string encoding;
  int depth = 0;
  std::vector<std::vector<std::string>> live, deleted, rejected;
};

// Reads NAME.expect; false when it is missing.
bool LoadExpectation(const std::string& name, Expectation* out);

// One value as the expectation files write it: N, I<integer>, T<hex of the UTF-8 text>
// (a real number, which the scanner does not decode, as R).
std::string EncodeValue(int type, const MobileValue& value);
std::vector<std::string> EncodeRecord(const MobileRecord& record);

// Runs a command line; its exit status.
int RunCommand(const std::string& command);

}  // namespace phonetest
