#pragma once
// A console run's standard output and standard error, each written by a
// thread of its own (one for both when they are the same file, so that
// their lines keep the order in which they were said), so that a line never
// holds the thread that says it: a
// reader that stops reading (a paused pager, `| sleep 999`, a terminal
// stopped with Ctrl+S) fills the pipe, and a plain write would then hold
// the macro's thread, or the end of the run, for as long as it pleases.
//
// While the run goes on, a line that finds its stream's queue full waits
// for room, as a write to a slow reader would: no line is lost to a reader
// that is merely slow. Once the run is to stop (stopWaiting), nothing waits
// any more: a line that finds no room is dropped, and at the end the lines
// still unwritten are dropped too (dropUnwritten), with one line on
// standard error that says how many, written if standard error can take it.
//
// Threads: every function may be called from any thread. The writers are
// made once and never destroyed, so that lines of exit handlers and of
// threads still running as the program ends find them; their threads are
// detached, and one that is stuck in a write ends with the program.

#include <chrono>
#include <cstddef>
#include <string>

namespace OConsoleOutput {

using Clock = std::chrono::steady_clock;

// From now on, printed lines and every log line (OLog) go through the
// writers. Once a process; later calls, of startLog too, do nothing.
void start();

// The editor's log: from now on every log line (OLog) goes through
// standard error's writer, and no line ever waits, as the window's thread
// says most of them: a line that finds the writer's queue full is dropped
// and counted, and once standard error takes lines again one line says how
// many were dropped. Standard output is left as it is. Once a process, in
// place of start().
void startLog();

// Writes `head`, `body` and a line feed to standard output as one line:
// queued once start() has run, else at once. The pieces are moved, not
// joined, so a long body is never copied on its way out.
void writeOut(std::string head, std::string body = {});

// Writes `text` to standard output as it stands, in its place among the
// lines of writeOut: what a Lua chunk prints comes out in the order in which
// the run said it, beside the echoes. A line that comes after a text that
// did not end its own line (a chunk's io.write('abc')) begins on a line of
// its own.
void writeOutText(std::string text);

// The same for standard error (a chunk's io.stderr), among the log lines.
void writeErrorText(std::string text);

// Lines no longer wait for room, and those that wait now give up. Any
// thread but a signal handler.
void stopWaiting();

// The streams a wait is for.
enum class Streams { Both, ErrorOnly };

// Waits until every line queued so far on `streams` has been written, or
// until `until`; whether they were.
bool waitWritten(Clock::time_point until, Streams streams = Streams::Both);

// Drops the lines not yet written (the ones being written too), then
// queues a line on standard error that says how many lines were dropped in
// all, if any were, and waits for it up to `until` unless standard error
// is stuck in a write. How many were dropped.
std::size_t dropUnwritten(Clock::time_point until);

}  // namespace OConsoleOutput
