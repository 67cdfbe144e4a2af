// The schema queries of the phone engine, answered by SQLite on a database copy.
//
// Every query opens the database itself and closes it afterwards. The database is the
// evidence of a phone: it is opened read-only and immutable ("file:...?immutable=1"), so that
// SQLite neither writes nor creates anything beside it (no rollback of a hot journal, no
// checkpoint of a "-wal" file, no "-shm" file).
#pragma once

#include <string>

struct sqlite3;

// Opens the database at path (UTF-8) read-only and immutable; null when it cannot be opened.
sqlite3* OpenEvidenceDatabase(const std::string& path);

// The "file:" URI of a path with every character outside [A-Za-z0-9-._~/] percent-encoded.
std::string MakeImmutableUri(const std::string& path);

// The root page of the data kind's table: -1 when the database cannot be opened or the query
// prepared, 0 for another kind or when the table is missing.
long long GetRootPage(int kind, const std::wstring& path);

// The _id of a mimetype in table "mimetypes", stored in *id; false only when the database
// cannot be opened or the query prepared (a missing mimetype leaves *id as it was).
bool GetMimetypeId(const std::wstring& path, const std::wstring& mimetype, int* id);

// Whether raw_contacts.deleted is 1 for a raw contact: 1, 0 for another integer, -1 when the
// database cannot be read or no integer came back.
int IsRawContactDeleted(const std::wstring& path, long long rawContactId);

// The largest _id of table "mimetypes", 0 when there is none or on failure.
int GetMaxMimetypeId(const std::wstring& path);
