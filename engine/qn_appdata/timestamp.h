#pragma once
// Time points of the wait-until block: 64-bit counts of 100-ns ticks of the
// wall clock since 1970-01-01 00:00 UTC.

#include <chrono>
#include <cstdint>
#include <string>

namespace OQNAppData {

// Reads "year-month-day hour:minute:second:millisecond" (month from 1, the
// year in full) as local time; the C library decides whether daylight
// saving time is in force at that moment. Fields out of their range carry
// over as mktime does. False, logged, when fewer than seven numbers are
// read, when a number does not fit an int, or when the time is beyond what
// a tick count holds.
bool parseTimestamp(const std::string& text, int64_t& time);

// The wall-clock time point of a tick count; beyond the clock's range it is
// the clock's first or last time point.
std::chrono::system_clock::time_point timePointOfTicks(int64_t ticks);

}  // namespace OQNAppData
