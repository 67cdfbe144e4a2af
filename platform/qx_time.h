// Time: file times, calendar times and the monotonic tick.
//
// A file time counts 100-nanosecond intervals since 1601-01-01 00:00:00 UTC in an
// unsigned 64-bit value, the form NTFS, exFAT and the result file store. Calendar times
// (SystemTime) are in the proleptic Gregorian calendar. Local time follows the process's
// time zone (TZ and the system zone data): the offset used for a moment is the one in
// force at that moment, daylight saving time included.
//
// Every tick and elapsed-time measurement uses the monotonic clock, which wall-clock
// changes do not move.
#pragma once

#include <cstdint>

namespace qx {

using FileTime = uint64_t;

constexpr FileTime kFileTimeTicksPerSecond = 10'000'000;
constexpr FileTime kFileTimeTicksPerMs = 10'000;
// 1970-01-01 00:00:00 UTC as a file time.
constexpr FileTime kFileTimeUnixEpoch = 116'444'736'000'000'000ULL;
// File times at or above this value are not converted (as on Windows).
constexpr FileTime kFileTimeLimit = 0x8000000000000000ULL;

// A calendar time. Day of week: 0 Sunday .. 6 Saturday.
struct SystemTime {
  uint16_t wYear = 0;
  uint16_t wMonth = 0;  // 1..12
  uint16_t wDayOfWeek = 0;
  uint16_t wDay = 0;  // 1..31
  uint16_t wHour = 0;
  uint16_t wMinute = 0;
  uint16_t wSecond = 0;
  uint16_t wMilliseconds = 0;
};

// File time -> calendar time without any zone change. Fails (false, *out zeroed) for
// values at or above kFileTimeLimit.
bool FileTimeToSystemTime(FileTime ft, SystemTime* out);

// Calendar time -> file time without any zone change. The day of week is ignored.
// Fails for years outside 1601..30827, months outside 1..12, days outside the month,
// hours above 23, minutes or seconds above 59 and milliseconds above 999.
bool SystemTimeToFileTime(const SystemTime& st, FileTime* out);

// UTC file time <-> local file time, with the zone offset in force at that moment.
bool FileTimeToLocalFileTime(FileTime utc, FileTime* local);
bool LocalFileTimeToFileTime(FileTime local, FileTime* utc);

// UTC file time -> local calendar time, and back.
bool FileTimeToLocalSystemTime(FileTime utc, SystemTime* out);
bool LocalSystemTimeToFileTime(const SystemTime& local, FileTime* utc);

// The current time.
FileTime GetSystemTimeAsFileTime();
SystemTime GetSystemTimeNow();  // UTC
SystemTime GetLocalTimeNow();

// Unix seconds <-> file time (file times before 1970 give negative seconds).
FileTime UnixSecondsToFileTime(int64_t seconds);
int64_t FileTimeToUnixSeconds(FileTime ft);

// MS-DOS date and time (FAT directory entries): date bits 15-9 year from 1980, 8-5 month,
// 4-0 day; time bits 15-11 hour, 10-5 minute, 4-0 seconds/2. The result is a file time of
// the same calendar value (no zone change). Fails for a month or day of 0 or out of range.
bool DosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime, FileTime* out);

// Milliseconds of the monotonic clock since an arbitrary start (the system's boot).
uint64_t GetTickCount64();
// The same, cut to 32 bits: wraps after 49.7 days; compare two readings by unsigned
// subtraction.
uint32_t GetTickCount();

// Sleeps the calling thread.
void SleepMs(uint32_t milliseconds);

}  // namespace qx
