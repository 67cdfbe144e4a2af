// qxscan phone-rows DB: the rows the phone engine's row recovery finds in a phone database
// file (an SMS database, a contacts database with its call log, or any database holding such
// tables), without a phone.
//
// For each of the tables "sms", "data" (contacts) and "calls" that the file holds, the file
// is read as the phone engine reads a pulled copy: the schema through SQLite (read-only and
// immutable), the live rows from the table's b-tree pages, deleted rows carved from its freed
// space, the contact rows assembled from "data". One tab-separated line per row:
//   kind<TAB>table<TAB>value<TAB>...<TAB>deleted flag
// with one value per column of the table (a NULL or lost value empty, a real number as
// "(real)"), and a summary per table on standard error. Exit status: 0 when a table was read,
// 1 when the file holds none of them, 2 for a usage error or a file that cannot be read.
#include "tools/qxscan/qxscan_phone.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "phone/MobileQueries.h"
#include "phone/MobileWorker.h"
#include "platform/qx_strings.h"
#include "tools/qxscan/qxscan_console.h"

namespace {

const char* KindName(int kind) {
  switch (kind) {
    case MobileDataSms:
      return "sms";
    case MobileDataContacts:
      return "contacts";
    default:
      return "calls";
  }
}

std::string ValueText(int type, const MobileValue& value) {
  if (type == MobileValueText) return qxscan::Printable(value.text);
  if (IsMobileInteger(type)) return std::to_string(value.integer);
  if (type == MobileValueReal) return "(real)";
  return std::string();
}

}  // namespace

int RunPhoneRowsCommand(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: qxscan phone-rows DB\n");
    return 2;
  }
  const std::string file = argv[0];
  struct stat st;
  if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "qxscan: %s is not a database file\n", file.c_str());
    return 2;
  }
  const std::wstring path = qx::Utf8ToWide(file);
  int tables = 0;
  for (int kind : {MobileDataSms, MobileDataContacts, MobileDataCalls}) {
    if (GetRootPage(kind, path) <= 0) continue;
    CMobileWorker worker;
    const MobileReadResult result = worker.ReadDatabase(kind, path);
    CMobileSQLiteScanner& scanner = *worker.GetScanner();
    scanner.Close();
    if (result != MobileReadOk) {
      std::fprintf(stderr, "qxscan: %s: table \"%s\" could not be read (%d)\n", file.c_str(),
                   MobileTableName(kind), static_cast<int>(result));
      continue;
    }
    ++tables;
    int deleted = 0;
    for (const MobileRecord* r = scanner.FirstRecord(); r; r = r->next) {
      std::string line = std::string(KindName(kind)) + "\t" + MobileTableName(kind);
      for (int i = 0; i < r->columnCount; ++i)
        line += "\t" + ValueText(r->valueTypes[static_cast<size_t>(i)], r->values[static_cast<size_t>(i)]);
      std::printf("%s\t%d\n", line.c_str(), r->deleted);
      deleted += r->deleted ? 1 : 0;
    }
    std::fprintf(stderr, "qxscan: %s: %d rows, %d of them deleted\n", MobileTableName(kind),
                 scanner.RecordCount(), deleted);
  }
  if (tables == 0) {
    std::fprintf(stderr, "qxscan: %s holds no readable sms, data or calls table\n", file.c_str());
    return 1;
  }
  return 0;
}
