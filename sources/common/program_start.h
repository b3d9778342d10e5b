#pragma once
// What the program takes over from whoever started it, settled before
// anything else runs.
//
// Standard streams. A program started with a standard stream closed
// (`>&-`, `2>&-`, `<&-`, some service managers) would hand the descriptor
// to the first file or connection it opens, the X display's among them:
// lines written to "standard output" would then go into the X protocol,
// and a chunk reading "standard input" would read the server's bytes. So
// each of descriptors 0, 1 and 2 that is closed is opened on /dev/null
// first: what goes to a closed stream is dropped quietly, and input reads
// as ended.
//
// Signals. An ending signal that the parent left ignored (SIGHUP under
// nohup, SIGINT and SIGQUIT for a shell's background job; SIGTERM and
// SIGPIPE) is the parent's choice that it must not end this program: it
// stays ignored, as shells keep it, here and in the commands the program
// starts. Any other signal left ignored gets its default before anything
// starts (SIGCHLD ignored would have the kernel reap every child unseen).
//
// Threads: settle() on the main thread, first thing in main; the rest
// anywhere after it.

#include <signal.h>

namespace OProgramStart {

void settle();

// Whether `signal` is an ending signal that was ignored when the program
// started. Before settle(), and in a program that never calls it, no
// signal was.
bool leftIgnored(int signal);

// The ending signals that were ignored when the program started.
const sigset_t& ignoredAtStart();

}  // namespace OProgramStart
