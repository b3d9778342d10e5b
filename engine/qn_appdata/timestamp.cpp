#include "qn_appdata/timestamp.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <ctime>
#include <optional>
#include <ratio>
#include <string_view>

#include "common/log.h"
#include "common/str_utils.h"

namespace OQNAppData {

namespace {

constexpr int kFieldCount = 7;
constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kTicksPerMillisecond = 10'000;

// One "%d" of scanf: blanks, an optional sign and at least one digit. A
// number beyond 64 bits is read whole and kept as the largest, which no
// field takes; false when there is no number.
bool readNumber(const char*& p, int64_t& value) {
  while (std::isspace(static_cast<unsigned char>(*p))) {
    ++p;
  }
  bool negative = *p == '-';
  const char* digits = (*p == '-' || *p == '+') ? p + 1 : p;
  std::string_view rest(digits);
  std::size_t at = 0;
  std::optional<uint64_t> magnitude = OStrUtils::readDecimal(rest, at, INT64_MAX);
  if (at == 0) {
    return false;
  }
  p = digits + at;
  int64_t kept = magnitude ? static_cast<int64_t>(*magnitude) : INT64_MAX;
  value = negative ? -kept : kept;
  return true;
}

// How many of the seven numbers of "%d-%d-%d %d:%d:%d:%d" the text gives,
// read as scanf reads them: a blank of the pattern matches any run of
// blanks, every other separator itself.
int readFields(const char* p, int64_t (&fields)[kFieldCount]) {
  static const char separators[kFieldCount] = {'-', '-', ' ', ':', ':', ':', '\0'};
  for (int i = 0; i < kFieldCount; ++i) {
    if (!readNumber(p, fields[i])) {
      return i;
    }
    char separator = separators[i];
    if (separator == ' ') {
      while (std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
      }
    } else if (separator != '\0') {
      if (*p != separator) {
        return i + 1;
      }
      ++p;
    }
  }
  return kFieldCount;
}

bool fitsInt(int64_t value) { return value >= INT_MIN && value <= INT_MAX; }

}  // namespace

bool parseTimestamp(const std::string& text, int64_t& time) {
  int64_t fields[kFieldCount] = {};
  int res = readFields(text.c_str(), fields);
  if (!OASSERT(res == 7)) {
    return false;
  }
  // Checked before the offsets below, which could overflow a huge number.
  if (!fitsInt(fields[0]) || !fitsInt(fields[1])) {
    OLOG_ERROR("Timestamp number out of range: %s", text.c_str());
    return false;
  }
  const int64_t year = fields[0] - 1900, month = fields[1] - 1;
  const int64_t millisecond = fields[6];
  for (int64_t value : {year, month, fields[2], fields[3], fields[4], fields[5], millisecond}) {
    if (!fitsInt(value)) {
      OLOG_ERROR("Timestamp number out of range: %s", text.c_str());
      return false;
    }
  }
  std::tm calendar{};
  calendar.tm_year = static_cast<int>(year);
  calendar.tm_mon = static_cast<int>(month);
  calendar.tm_mday = static_cast<int>(fields[2]);
  calendar.tm_hour = static_cast<int>(fields[3]);
  calendar.tm_min = static_cast<int>(fields[4]);
  calendar.tm_sec = static_cast<int>(fields[5]);
  // Whether the moment falls in daylight saving time is the zone's to say;
  // forcing standard time would put every summer time an hour late.
  calendar.tm_isdst = -1;
  errno = 0;
  std::time_t seconds = std::mktime(&calendar);
  if (seconds == static_cast<std::time_t>(-1) && errno != 0) {
    OLOG_ERROR("Timestamp out of the calendar's range: %s", text.c_str());
    return false;
  }
  int64_t ticks = 0;
  if (__builtin_mul_overflow(static_cast<int64_t>(seconds), kTicksPerSecond, &ticks) ||
      __builtin_add_overflow(ticks, millisecond * kTicksPerMillisecond, &ticks)) {
    OLOG_ERROR("Timestamp out of range: %s", text.c_str());
    return false;
  }
  time = ticks;
  return true;
}

std::chrono::system_clock::time_point timePointOfTicks(int64_t ticks) {
  using TimePoint = std::chrono::system_clock::time_point;
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, kTicksPerSecond>>;
  // A clock finer than a tick multiplies, and could overflow far out.
  using Factor = std::ratio_divide<Ticks::period, TimePoint::period>;
  if constexpr (Factor::den == 1) {
    constexpr int64_t limit = INT64_MAX / Factor::num;
    if (ticks > limit) {
      return TimePoint::max();
    }
    if (ticks < -limit) {
      return TimePoint::min();
    }
  }
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(Ticks(ticks)));
}

}  // namespace OQNAppData
