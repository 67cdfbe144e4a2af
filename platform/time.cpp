// File times, calendar times and ticks (see qx_time.h).
#include <time.h>

#include <cerrno>

#include "platform/qx_time.h"

namespace qx {
namespace {

// Converts between 100 ns file times counted from 1601, calendar fields, Unix seconds and DOS
// stamps, and reads the clocks. Calendar work goes through a day count: DaysFromCivil and
// CivilFromDays count from 1970, and callers shift by 134,774 days to count from 1601. Local
// conversions ask the C library for the zone's offset at a Unix second, then add it with a range
// check. Functions returning bool report refused input with false, and nothing is cached between
// calls.
constexpr int64_t kSecondsPerDay = 86'400;
constexpr int64_t kMsPerDay = kSecondsPerDay * 1000;
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kDaysFrom1601To1970 = 134'774;
constexpr int kMinYear = 1601;
constexpr int kMaxYear = 30827;

bool IsLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be 1 to 12, since it indexes the table; SystemTimeToFileTime tests the
// month before it calls this.
int DaysInMonth(int64_t y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (m == 2 && IsLeapYear(y)) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a Gregorian date (years counted from March so that the leap
// day is the last day of the counted year).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted first to make the 400-year era
  // round down and yearOfEra stay within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yearOfEra = y - era * 400;
  const int64_t monthFromMarch = m > 2 ? m - 3 : m + 9;
  // Gives the days before a month counted from March: 0 for March, 31 for April, 61 for May. The
  // 30 and 31 day pattern fits this formula because February comes last.
  const int64_t dayOfYear = (153 * monthFromMarch + 2) / 5 + d - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era has 146,097 days, and 719,468 days lie between 0000-03-01 and 1970-01-01. For
  // 1970-01-01 the era is 4 and dayOfEra 135,080, so 584,388 + 135,080 - 719,468 = 0.
  return era * 146097 + dayOfEra - 719468;
}

// Inverse of DaysFromCivil, using the same years that start in March; January and February get the
// year back at the end.
void CivilFromDays(int64_t z, int64_t* y, int* m, int* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t dayOfEra = z - era * 146097;
  // Takes the leap days out before dividing by 365. On the era's last day, 146,096, this is
  // (146,096 - 100 + 4 - 1) / 365 = 399; without the last term it would give year 400.
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  *d = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yearOfEra + era * 400 + (*m <= 2 ? 1 : 0);
}

// Rounds toward minus infinity where plain division rounds toward zero: -1 by 10 gives -1, not 0.
// The divisor must not be zero.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The local zone's offset from UTC, in seconds, at a Unix second.
bool LocalOffsetAt(int64_t unixSeconds, int64_t* offset) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tmLocal {};
  // Fails when the year does not fit the tm structure; offset is then left unwritten.
  if (!localtime_r(&t, &tmLocal)) return false;
  *offset = tmLocal.tm_gmtoff;
  return true;
}

// Moves a file time by a signed number of seconds, and leaves out untouched when the result would
// fall below zero or, going up, reach kFileTimeLimit. Both callers check that ft is under the
// limit first.
bool AddSecondsChecked(FileTime ft, int64_t seconds, FileTime* out) {
  const int64_t ticks = seconds * static_cast<int64_t>(kFileTimeTicksPerSecond);
  if (ticks < 0) {
    const auto minus = static_cast<uint64_t>(-ticks);
    if (minus > ft) return false;
    *out = ft - minus;
  } else {
    const auto plus = static_cast<uint64_t>(ticks);
    // The first test keeps kFileTimeLimit - plus from wrapping, and comparing against that
    // difference avoids computing a sum that is too large.
    if (plus >= kFileTimeLimit || ft >= kFileTimeLimit - plus) return false;
    *out = ft + plus;
  }
  return true;
}

SystemTime SystemTimeFromTm(const struct tm& t, long nanoseconds) {
  SystemTime st;
  st.wYear = static_cast<uint16_t>(t.tm_year + 1900);
  st.wMonth = static_cast<uint16_t>(t.tm_mon + 1);
  st.wDayOfWeek = static_cast<uint16_t>(t.tm_wday);
  st.wDay = static_cast<uint16_t>(t.tm_mday);
  st.wHour = static_cast<uint16_t>(t.tm_hour);
  st.wMinute = static_cast<uint16_t>(t.tm_min);
  // SystemTimeToFileTime refuses second 60, so the clamp keeps the result convertible.
  st.wSecond = static_cast<uint16_t>(t.tm_sec > 59 ? 59 : t.tm_sec);  // leap second
  st.wMilliseconds = static_cast<uint16_t>(nanoseconds / 1'000'000);
  return st;
}

}  // namespace

// Clears out before the range test, so a refused time leaves zeros and not old fields. Ticks below
// a millisecond are dropped.
bool FileTimeToSystemTime(FileTime ft, SystemTime* out) {
  if (!out) return false;
  *out = SystemTime{};
  if (ft >= kFileTimeLimit) return false;
  const auto totalMs = static_cast<int64_t>(ft / kFileTimeTicksPerMs);
  const int64_t days = totalMs / kMsPerDay;
  int64_t msOfDay = totalMs % kMsPerDay;
  int64_t year = 0;
  int month = 0, day = 0;
  CivilFromDays(days - kDaysFrom1601To1970, &year, &month, &day);
  out->wYear = static_cast<uint16_t>(year);
  out->wMonth = static_cast<uint16_t>(month);
  out->wDay = static_cast<uint16_t>(day);
  out->wDayOfWeek = static_cast<uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
  // Peels off hours, minutes and seconds in turn: 45,296,789 ms becomes 12:34:56.789.
  out->wHour = static_cast<uint16_t>(msOfDay / 3'600'000);
  msOfDay %= 3'600'000;
  out->wMinute = static_cast<uint16_t>(msOfDay / 60'000);
  msOfDay %= 60'000;
  out->wSecond = static_cast<uint16_t>(msOfDay / 1000);
  out->wMilliseconds = static_cast<uint16_t>(msOfDay % 1000);
  return true;
}

// Checks every field it uses and leaves out untouched on failure. The day of the week is neither
// checked nor used.
bool SystemTimeToFileTime(const SystemTime& st, FileTime* out) {
  if (!out) return false;
  if (st.wYear < kMinYear || st.wYear > kMaxYear || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
      st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
      st.wMilliseconds > 999) {
    return false;
  }
  const int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) + kDaysFrom1601To1970;
  const int64_t ms = days * kMsPerDay + st.wHour * 3'600'000LL + st.wMinute * 60'000LL + st.wSecond * 1000LL +
                     st.wMilliseconds;
  *out = static_cast<FileTime>(ms) * kFileTimeTicksPerMs;
  return true;
}

bool FileTimeToLocalFileTime(FileTime utc, FileTime* local) {
  // The limit is tested here because FileTimeToUnixSeconds masks its input and would not report a
  // larger value.
  if (!local || utc >= kFileTimeLimit) return false;
  int64_t offset = 0;
  if (!LocalOffsetAt(FileTimeToUnixSeconds(utc), &offset)) return false;
  return AddSecondsChecked(utc, offset, local);
}

bool LocalFileTimeToFileTime(FileTime local, FileTime* utc) {
  if (!utc || local >= kFileTimeLimit) return false;
  // The offset depends on the UTC moment being looked for: guess with the offset at the
  // local value read as UTC, then take the offset in force at the guess.
  const int64_t localSeconds = FileTimeToUnixSeconds(local);
  int64_t offset = 0;
  if (!LocalOffsetAt(localSeconds, &offset)) return false;
  int64_t second = 0;
  // Take a zone going from +1 h to +2 h at 01:00 UTC. Local 01:30 that day first finds +2 h, which
  // leads to 23:30 UTC the day before; the offset there is +1 h, so the answer is 00:30 UTC.
  if (!LocalOffsetAt(localSeconds - offset, &second)) return false;
  return AddSecondsChecked(local, -second, utc);
}

bool FileTimeToLocalSystemTime(FileTime utc, SystemTime* out) {
  FileTime local = 0;
  if (!FileTimeToLocalFileTime(utc, &local)) {
    if (out) *out = SystemTime{};
    return false;
  }
  return FileTimeToSystemTime(local, out);
}

bool LocalSystemTimeToFileTime(const SystemTime& local, FileTime* utc) {
  FileTime ft = 0;
  if (!SystemTimeToFileTime(local, &ft)) return false;
  return LocalFileTimeToFileTime(ft, utc);
}

FileTime GetSystemTimeAsFileTime() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  // tv_nsec counts forward from tv_sec, so adding its 100 ns units is enough.
  return UnixSecondsToFileTime(ts.tv_sec) + static_cast<FileTime>(ts.tv_nsec / 100);
}

SystemTime GetSystemTimeNow() {
  SystemTime st;
  FileTimeToSystemTime(GetSystemTimeAsFileTime(), &st);
  return st;
}

SystemTime GetLocalTimeNow() {
  struct timespec ts {};
  // One clock reading supplies both seconds and nanoseconds, so the milliseconds belong to the
  // second shown.
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm t {};
  time_t secs = ts.tv_sec;
  localtime_r(&secs, &t);
  return SystemTimeFromTm(t, ts.tv_nsec);
}

FileTime UnixSecondsToFileTime(int64_t seconds) {
  // The sum is signed so that seconds before 1970 subtract from the epoch.
  return static_cast<FileTime>(static_cast<int64_t>(kFileTimeUnixEpoch) +
                               seconds * static_cast<int64_t>(kFileTimeTicksPerSecond));
}

int64_t FileTimeToUnixSeconds(FileTime ft) {
  const int64_t ticks =
      static_cast<int64_t>(ft & (kFileTimeLimit - 1)) - static_cast<int64_t>(kFileTimeUnixEpoch);
  // Rounding down puts a moment just before 1970 in second -1, not in second 0.
  return FloorDiv(ticks, static_cast<int64_t>(kFileTimeTicksPerSecond));
}

// Unpacks the bit fields and leaves validation to SystemTimeToFileTime, so a zero month or day
// fails. Date 0x5821 gives 44, 1 and 1, which is 2024-01-01. No zone offset is applied.
bool DosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime, FileTime* out) {
  SystemTime st;
  st.wYear = static_cast<uint16_t>(1980 + (dosDate >> 9));
  st.wMonth = static_cast<uint16_t>((dosDate >> 5) & 0x0F);
  st.wDay = static_cast<uint16_t>(dosDate & 0x1F);
  st.wHour = static_cast<uint16_t>(dosTime >> 11);
  st.wMinute = static_cast<uint16_t>((dosTime >> 5) & 0x3F);
  // Seconds are stored in steps of two; stored values 30 and 31 become 60 and 62 and are refused.
  st.wSecond = static_cast<uint16_t>((dosTime & 0x1F) * 2);
  return SystemTimeToFileTime(st, out);
}

uint64_t GetTickCount64() {
  struct timespec ts {};
  // The monotonic clock does not jump when the wall clock is set, so differences between ticks
  // stay meaningful.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1'000'000u;
}

// Wraps to 0 after 2^32 ms, about 49.7 days; unsigned subtraction still gives the right interval
// for shorter spans.
uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }

void SleepMs(uint32_t milliseconds) {
  // nanosleep requires the nanosecond part to be below one second, hence the split: 2,500 ms
  // becomes 2 s and 500,000,000 ns.
  struct timespec req {
    static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1'000'000L
  };
  // When a signal interrupts the sleep, the time left is written here and slept next, so signals
  // do not restart the full wait. Other errors end the loop.
  struct timespec rem {};
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

}  // namespace qx
