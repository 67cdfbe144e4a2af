/*
 * Checks the conversions between FileTime, a 64-bit count of 100-nanosecond ticks from 1601, and
 * SystemTime's calendar fields, Unix seconds, DOS dates and local time, then the clock and tick
 * readers. Expected calendar values are built with Make and compared field by field with
 * ExpectSame. Tests that depend on the zone hold a ScopedTimeZone for their whole body, because TZ
 * belongs to the process and the C library caches it.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/qx_time.h"

namespace {

using namespace qx;

// Builds a SystemTime without checking it, so impossible dates can be made for the refusal test.
// The weekday stays 0 unless given, which matters only where ExpectSame compares it.
SystemTime Make(int y, int mo, int d, int h, int mi, int s, int ms, int dow = 0) {
  SystemTime st;
  st.wYear = static_cast<uint16_t>(y);
  st.wMonth = static_cast<uint16_t>(mo);
  st.wDay = static_cast<uint16_t>(d);
  st.wHour = static_cast<uint16_t>(h);
  st.wMinute = static_cast<uint16_t>(mi);
  st.wSecond = static_cast<uint16_t>(s);
  st.wMilliseconds = static_cast<uint16_t>(ms);
  st.wDayOfWeek = static_cast<uint16_t>(dow);
  return st;
}

void ExpectSame(const SystemTime& a, const SystemTime& b) {
  EXPECT_EQ(a.wYear, b.wYear);
  EXPECT_EQ(a.wMonth, b.wMonth);
  EXPECT_EQ(a.wDay, b.wDay);
  EXPECT_EQ(a.wHour, b.wHour);
  EXPECT_EQ(a.wMinute, b.wMinute);
  EXPECT_EQ(a.wSecond, b.wSecond);
  EXPECT_EQ(a.wMilliseconds, b.wMilliseconds);
  EXPECT_EQ(a.wDayOfWeek, b.wDayOfWeek);
}

// Sets TZ for one test and puts the old value back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    // getenv points into the environment, which setenv may change, so the old text is copied into
    // m_old first.
    const char* old = std::getenv("TZ");
    m_had = old != nullptr;
    if (old) m_old = old;
    setenv("TZ", tz, 1);
    // The C library takes up the new TZ only here; the destructor calls it again for the same
    // reason.
    tzset();
  }
  ~ScopedTimeZone() {
    // A variable that was unset is removed again, not left behind as an empty one.
    if (m_had) {
      setenv("TZ", m_old.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool m_had = false;
  std::string m_old;
};

TEST(FileTime, KnownValues) {
  struct Case {
    FileTime ft;
    SystemTime st;
  };
  // Ticks are 100 ns, so 12'340'000 of them are 1.234 s. Adding 59 days to 1 January 2000 passes
  // 31 days of January and 28 of February, which lands on the 29th.
  const Case cases[] = {
      {0, Make(1601, 1, 1, 0, 0, 0, 0, 1)},                      // a Monday
      {116444736000000000ULL, Make(1970, 1, 1, 0, 0, 0, 0, 4)},  // a Thursday
      {116444736000000000ULL + 12'340'000, Make(1970, 1, 1, 0, 0, 1, 234, 4)},
      {125911584000000000ULL, Make(2000, 1, 1, 0, 0, 0, 0, 6)},
      {125911584000000000ULL + 59ULL * 86400 * 10'000'000, Make(2000, 2, 29, 0, 0, 0, 0, 2)},  // leap day
      {133801631999990000ULL, Make(2024, 12, 31, 23, 59, 59, 999, 2)},
      {0x7FFFFFFFFFFFFFFFULL, Make(30828, 9, 14, 2, 48, 5, 477, 4)},  // the last convertible value
  };
  for (const auto& c : cases) {
    SystemTime st;
    ASSERT_TRUE(FileTimeToSystemTime(c.ft, &st)) << c.ft;
    ExpectSame(st, c.st);
    FileTime back = 0;
    // The last case lies in year 30828, which SystemTimeToFileTime refuses although the other
    // direction still yields it, so it has no way back.
    if (c.st.wYear <= 30827) {
      ASSERT_TRUE(SystemTimeToFileTime(c.st, &back));
      EXPECT_EQ(back, c.ft / 10'000 * 10'000);  // whole milliseconds
    }
  }
}

TEST(FileTime, RefusesOutOfRangeValues) {
  SystemTime st = Make(2000, 1, 1, 0, 0, 0, 0);
  EXPECT_FALSE(FileTimeToSystemTime(kFileTimeLimit, &st));
  // The year was 2000 before the call: a refused conversion clears the output and leaves no stale
  // date.
  EXPECT_EQ(st.wYear, 0);
  FileTime ft = 0;
  // Each entry breaks one field. 1900 is no leap year, being divisible by 100 but not by 400; 2000
  // is one, so its 29 February passes below, even with a wrong weekday.
  const SystemTime bad[] = {
      Make(1600, 12, 31, 0, 0, 0, 0), Make(30828, 1, 1, 0, 0, 0, 0), Make(1900, 2, 29, 0, 0, 0, 0),
      Make(2001, 13, 1, 0, 0, 0, 0),  Make(2001, 4, 31, 0, 0, 0, 0), Make(2001, 1, 1, 24, 0, 0, 0),
      Make(2001, 1, 1, 0, 60, 0, 0),  Make(2001, 1, 1, 0, 0, 60, 0), Make(2001, 1, 1, 0, 0, 0, 1000),
      Make(2001, 0, 1, 0, 0, 0, 0),   Make(2001, 1, 0, 0, 0, 0, 0),
  };
  for (const auto& b : bad)
    EXPECT_FALSE(SystemTimeToFileTime(b, &ft)) << b.wYear << "-" << b.wMonth << "-" << b.wDay;
  EXPECT_TRUE(SystemTimeToFileTime(Make(2000, 2, 29, 0, 0, 0, 0), &ft));
}

TEST(FileTime, UnixSecondsAndDosDates) {
  EXPECT_EQ(UnixSecondsToFileTime(0), kFileTimeUnixEpoch);
  EXPECT_EQ(FileTimeToUnixSeconds(kFileTimeUnixEpoch + 15'000'000), 1);
  // Half a second before the epoch is -0.5 s; plain integer division would give 0.
  EXPECT_EQ(FileTimeToUnixSeconds(kFileTimeUnixEpoch - 5'000'000), -1);  // floor, not toward zero
  EXPECT_EQ(FileTimeToUnixSeconds(UnixSecondsToFileTime(1'700'000'000)), 1'700'000'000);

  // 2020-05-17 13:45:30 as a FAT directory entry stores it.
  const uint16_t date = static_cast<uint16_t>(((2020 - 1980) << 9) | (5 << 5) | 17);
  // The format keeps seconds in steps of two, so 30 is stored as 15 and an odd second could not
  // survive.
  const uint16_t time = static_cast<uint16_t>((13 << 11) | (45 << 5) | (30 / 2));
  FileTime ft = 0;
  ASSERT_TRUE(DosDateTimeToFileTime(date, time, &ft));
  SystemTime st;
  ASSERT_TRUE(FileTimeToSystemTime(ft, &st));
  // The final 0 is a real expectation here: that day was a Sunday.
  ExpectSame(st, Make(2020, 5, 17, 13, 45, 30, 0, 0));
  EXPECT_FALSE(DosDateTimeToFileTime(0, 0, &ft));  // month and day 0: an empty entry
}

TEST(FileTime, LocalTimeUsesTheOffsetInForceAtThatMoment) {
  // POSIX zone strings count westward, so CET-1 is one hour ahead of UTC; summer time runs from
  // the last Sunday of March to the last of October. The EST5 object further down is destroyed
  // first, so the zones are put back in reverse order.
  ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
  SystemTime winterUtc = Make(2021, 1, 15, 12, 0, 0, 0);
  SystemTime summerUtc = Make(2021, 7, 15, 12, 0, 0, 0);
  FileTime winter = 0, summer = 0;
  ASSERT_TRUE(SystemTimeToFileTime(winterUtc, &winter));
  ASSERT_TRUE(SystemTimeToFileTime(summerUtc, &summer));
  SystemTime st;
  ASSERT_TRUE(FileTimeToLocalSystemTime(winter, &st));
  EXPECT_EQ(st.wHour, 13);
  ASSERT_TRUE(FileTimeToLocalSystemTime(summer, &st));
  EXPECT_EQ(st.wHour, 14);
  FileTime local = 0, utc = 0;
  ASSERT_TRUE(FileTimeToLocalFileTime(summer, &local));
  EXPECT_EQ(local - summer, 2ULL * 3600 * 10'000'000);
  ASSERT_TRUE(LocalFileTimeToFileTime(local, &utc));
  EXPECT_EQ(utc, summer);
  SystemTime localWinter = Make(2021, 1, 15, 13, 0, 0, 0);
  ASSERT_TRUE(LocalSystemTimeToFileTime(localWinter, &utc));
  EXPECT_EQ(utc, winter);
  // Near the start of the range a negative offset cannot go below 0.
  ScopedTimeZone west("EST5");
  EXPECT_FALSE(LocalFileTimeToFileTime(kFileTimeLimit, &utc));
  ASSERT_TRUE(FileTimeToLocalFileTime(kFileTimeUnixEpoch, &local));
  // West of Greenwich local time is the smaller value, and the subtraction is unsigned, so it is
  // taken from the UTC side.
  EXPECT_EQ(kFileTimeUnixEpoch - local, 5ULL * 3600 * 10'000'000);
}

TEST(FileTime, NowMatchesTheSystemClock) {
  ScopedTimeZone tz("UTC0");
  // The precise clock: time() reads a coarse one, which can still show the second before.
  const auto seconds = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const int64_t before = seconds();
  const FileTime now = GetSystemTimeAsFileTime();
  const int64_t after = seconds();
  // Both bounds are inclusive, as all three readings may fall within one second.
  EXPECT_GE(FileTimeToUnixSeconds(now), before);
  EXPECT_LE(FileTimeToUnixSeconds(now), after);
  SystemTime utc = GetSystemTimeNow();
  SystemTime local = GetLocalTimeNow();
  EXPECT_GE(utc.wYear, 2024);
  EXPECT_EQ(utc.wYear, local.wYear);  // the same zone here, short of a year's turn between the calls
}

TEST(Ticks, MonotonicAndThirtyTwoBitFormAgree) {
  const uint64_t a = GetTickCount64();
  SleepMs(20);
  const uint64_t b = GetTickCount64();
  EXPECT_GE(b - a, 20u);
  const uint32_t t32 = GetTickCount();
  const uint64_t t64 = GetTickCount64();
  // The cast keeps the low 32 bits, so the difference holds across a wrap: from 0xFFFFFFF0 to 5 is
  // 21.
  EXPECT_LE(static_cast<uint32_t>(t64) - t32, 1000u);  // unsigned difference, as callers compare
}

}  // namespace
