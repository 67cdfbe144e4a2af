// The row scanner over a database file given by the fuzzer: opened through a memory file, its
// SMS table (root page 2, a fixed column list) walked for live rows and carved for deleted
// ones; the contacts and duplicate passes run over what was found.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "phone/MobileWorker.h"

namespace {

void AddColumns(CMobileColumnList* list) {
  static const struct {
    const wchar_t* name;
    const wchar_t* type;
    int pk;
  } kColumns[] = {{L"_id", L"INTEGER", 1},    {L"thread_id", L"INTEGER", 0}, {L"address", L"TEXT", 0},
                  {L"date", L"INTEGER", 0},   {L"type", L"INTEGER", 0},      {L"body", L"TEXT", 0},
                  {L"deleted", L"INTEGER", 0}};
  for (const auto& c : kColumns) list->Add(MobileColumn{c.name, c.type, c.pk});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("fuzz_sqlite_rows", 0);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  for (int kind : {MobileDataSms, MobileDataCalls}) {
    const int copy = dup(fd);
    CMobileWorker worker;
    worker.SetDataKind(kind);
    AddColumns(worker.GetColumnList());
    CMobileSQLiteScanner& scanner = *worker.GetScanner();
    if (scanner.OpenHandle(copy) != 1) continue;
    for (uint32_t root : {2u, 3u}) {
      const uint8_t type = scanner.GetPageType(root);
      if (type == 2 || type == 5) scanner.ReadInteriorPage(root);
      if (type == 10 || type == 13) scanner.ReadLeafPage(root);
    }
    scanner.CarveDeletedRows(2);
    scanner.AssignRoles();
    scanner.RemoveDuplicates();
  }
  close(fd);
  return 0;
}
