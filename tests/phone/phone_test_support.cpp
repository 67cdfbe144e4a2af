/*
 * Runs the generator script once per process and brings its expectation files and the scanner's
 * records into one string form, so tests can compare rows with plain equality. The first request
 * for the folder starts the script, and loading an expectation goes through that same request.
 * Records are then encoded column by column to match.
 */
#include "phone_test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/qx_strings.h"
#include "test_support.h"

namespace phonetest {

const std::filesystem::path& DatabaseFolder() {
  // A folder of this run's own (runs side by side must not share one), removed at exit.
  static const qxtest::ScratchDir scratch;
  // A failed run's empty path is kept too, so the script is not tried again. scratch is declared
  // first because this initialiser uses it.
  static const std::filesystem::path folder = [] {
    const std::filesystem::path dir = scratch / "databases";
    const std::string script = qxtest::FixturePath("phone/make_phone_databases.py").string();
    if (RunCommand(std::string(QXR_PYTHON3) + " '" + script + "' '" + dir.string() + "'") != 0)
      return std::filesystem::path();
    return dir;
  }();
  return folder;
}

bool LoadExpectation(const std::string& name, Expectation* out) {
  std::ifstream in(DatabaseFolder() / (name + ".expect"));
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string tag;
    words >> tag;
    if (tag == "db") {
      words >> out->kind >> out->table >> out->pageSize >> out->encoding >> out->depth;
      continue;
    }
    std::vector<std::string> row;
    // Splitting at white space is enough because texts are written as hex. Rows are appended, so
    // pass a fresh Expectation; a tag other than db, L or D counts as rejected.
    for (std::string v; words >> v;) row.push_back(v);
    (tag == "L" ? out->live : tag == "D" ? out->deleted : out->rejected).push_back(row);
  }
  return true;
}

std::string EncodeValue(int type, const MobileValue& value) {
  if (type == MobileValueText) {
    static const char kHex[] = "0123456789abcdef";
    std::string hex = "T";
    // "10" becomes T3130, and an empty text a bare T, which still differs from the N of a null.
    for (unsigned char c : qx::WideToUtf8(value.text)) {
      hex += kHex[c >> 4];
      hex += kHex[c & 15];
    }
    return hex;
  }
  if (IsMobileInteger(type)) return "I" + std::to_string(value.integer);
  if (type == MobileValueReal) return "R";
  return "N";
}

std::vector<std::string> EncodeRecord(const MobileRecord& record) {
  std::vector<std::string> row;
  for (int i = 0; i < record.columnCount; ++i)
    row.push_back(
        EncodeValue(record.valueTypes[static_cast<size_t>(i)], record.values[static_cast<size_t>(i)]));
  return row;
}

int RunCommand(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace phonetest
