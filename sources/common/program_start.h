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
// Signals. A signal that the parent left ignored is the parent's choice:
// an ending one (SIGHUP under nohup, SIGINT and SIGQUIT for a shell's
// background job; SIGTERM and SIGPIPE) must not end this program, a stop
// (SIGTSTP, SIGTTOU) must not stop it, SIGXFSZ must not end it at a file's
// size limit. It stays ignored, as shells keep it, here and in the
// commands the program starts. SIGCHLD alone gets its default before
// anything starts: ignored, it would have the kernel reap every child
// unseen, and the program and its commands wait for theirs.
//
// Threads: settle() on the main thread, first thing in main; the rest
// anywhere after it.

#include <signal.h>

namespace OProgramStart {

void settle();

// Whether `signal` was ignored when the program started and stays so.
// Before settle(), and in a program that never calls it, no signal was.
bool leftIgnored(int signal);

// The signals that were ignored when the program started and stay so.
const sigset_t& ignoredAtStart();

}  // namespace OProgramStart
