#pragma once
// The one reporting convention of the system: every report is one line
//   "<tag> <source file> (<line>): <message>\n"
// formatted into a 1024-byte stack buffer (longer lines are cut to 1023 bytes)
// and written to stderr with a single write, so lines of different threads
// never mix. Nothing here aborts: a failed check logs and yields false, and the
// site returns its own failure value.

#include <cstddef>

namespace OLog {

constexpr const char* kErrorTag = "XXXXXXXX";
constexpr const char* kNoticeTag = "========";
constexpr std::size_t kLineBufferSize = 1024;

// Receives every finished line instead of stderr. The line is not
// NUL-terminated inside `size`. nullptr restores stderr.
using Sink = void (*)(const char* line, std::size_t size);
void setSink(Sink sink);

// Formats one whole line (the tag, file and line are the first three
// arguments of the format) and hands it on.
void line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Shared by OCHECK_CL: logs "<call> = <code>" when `code` is not 0.
bool checkCl(int code, const char* call, const char* file, int sourceLine);

}  // namespace OLog

#define O_LOG_LINE_(tag, format, ...) \
  ::OLog::line("%s %s (%d): " format "\n", tag, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

#define OLOG_ERROR(format, ...) O_LOG_LINE_(::OLog::kErrorTag, format __VA_OPT__(, ) __VA_ARGS__)
#define OLOG_NOTICE(format, ...) O_LOG_LINE_(::OLog::kNoticeTag, format __VA_OPT__(, ) __VA_ARGS__)

// Both evaluate the expression once and yield its truth value.
#define OASSERT(expression)                                                       \
  (static_cast<bool>(expression)                                                  \
       ? true                                                                     \
       : (O_LOG_LINE_(::OLog::kErrorTag, "OASSERT failed on %s!", #expression), false))

#define OCHECK(expression) \
  (static_cast<bool>(expression) ? true : (O_LOG_LINE_(::OLog::kErrorTag, "%s", #expression), false))

// Evaluates an OpenCL call once; yields true when it returned 0 (CL_SUCCESS).
#define OCHECK_CL(call) ::OLog::checkCl((call), #call, __FILE__, __LINE__)
