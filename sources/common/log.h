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

// A report meant for the person who runs the program rather than for its
// developer: the message alone goes where every line goes, as a
// command-line tool says what went wrong, and the whole tagged line of the
// convention goes to the debug log. `line` is the tagged line; `message`
// starts where its message does.
void tell(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The debug log: an open file descriptor that receives every tagged line,
// the tells' among them, with one write each. -1 (the start) keeps none:
// a tell then writes its tagged line where every line goes, as a library
// used alone (a test) reports. Not owned.
void setDebugLog(int fd);

// Shared by OCHECK_CL: logs "<call> = <code>" when `code` is not 0.
bool checkCl(int code, const char* call, const char* file, int sourceLine);

}  // namespace OLog

#define O_LOG_LINE_(tag, format, ...) \
  ::OLog::line("%s %s (%d): " format "\n", tag, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// The message of a tell begins after the tag, the file and the line; the
// message's own format must not start with a blank.
#define OLOG_TELL(format, ...) \
  ::OLog::tell("%s %s (%d): " format "\n", ::OLog::kErrorTag, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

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
