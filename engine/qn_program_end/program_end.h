#pragma once
// How the program ends. However it ends, no key or button that a macro
// pressed stays down and no command that a chunk started outlives it; the
// pieces that keep account of those are OInput's held bits
// (letGoOfEverything), OCommandGroups and OTerminalForeground, and this is
// where they are put to use at the end.
//
// Order and threads. The ordinary end: the editor's window closes or a
// console run's macro ends, the main thread deletes the performer (which
// aborts the run, lets go of its keys and ends its commands through their
// waiters), and main returns. In a console run (ConsoleWatch) the first
// SIGINT, SIGQUIT, SIGTERM or SIGHUP is only noted by its handler; the main thread,
// which looks every few milliseconds, then ends the run the ordinary way
// (its lines still unwritten wait for their reader only briefly then). A
// run that has not ended 1 s after that signal waits for something that
// may not come (an X server that does not answer): the signal watcher then
// ends it as for a second signal, so that one signal is enough. A
// second signal means that the person will not wait: the signal watcher, a
// thread that nothing else holds, ends the commands' groups, lets go of
// what the runs hold and says so, both within a deadline (an X server that
// does not answer or a reader of standard error that reads nothing would
// hold them for ever), and ends the program with _exit. The X display's
// loss ends the program with status 1 from whichever thread notices it
// first (OX11's lost-connection handler); a console run has a display
// watch thread of its own for it, so that it is noticed while the run
// talks to no server and while its performer is being ended. An exit()
// on any thread but the main one (a C function of a Lua chunk on the
// state's thread, a thread that a chunk's library started) reaches the
// program's own exit() first, before any exit handler: the runs stop
// there and then (OProgramEnding: no step, injected event or Lua
// instruction more), and the thread hands the end (as for a second signal,
// naming the block whose chunk runs, if one does) to a thread made for it
// when exits began to be watched, and waits; that thread, of the program's
// own priority whatever the calling thread has (a Lua thread left behind
// has the lowest), _exits before any static object is destroyed. An exit()
// on the main thread (the ordinary end) lets go of what the runs still
// hold in an exit handler that touches no static object. Every end puts
// the spare keycodes back, a key held on one let go of first
// (OInput::putBackTemporaryKeys). Only one end is made: the first to claim
// it, the ordinary end once the run has ended or an end at once; a later
// signal leaves the ordinary end alone.
//
// What no end of the program's own reaches (an abort, a crash, quick_exit,
// _exit, a kill -9, an X server that does not answer until the end has
// given up) the input guardian does once the program is gone
// (input_guardian.h).

#include <signal.h>

#include <cstdint>
#include <thread>

#include "x11/x11.h"

namespace OProgramEnd {

// The exit status of a program that a signal ended: this plus the signal.
constexpr int kExitSignal = 128;
// The exit status of a program that a C function of a Lua chunk ended: the
// run ended early.
constexpr int kExitFromChunk = 1;

// The end of a console run, from its macro's start to the end of its
// performer. SIGINT, SIGQUIT (Ctrl+\), SIGTERM and SIGHUP (the terminal closed, the ssh
// session dropped) only note that the run is to stop, so that the macro is
// aborted the ordinary way and lets go of every key it holds; a second one
// ends the program at once (see above). SIGPIPE is ignored: a reader of
// the output that goes away (`| head -1`) must not kill the program while
// its macro holds a key; the lines are then lost and the run goes on. A
// reader that is there but does not read holds no thread: the run's lines
// go through writers of their own (console_output.h), which stop making
// anyone wait once a signal came. SIGTTOU is ignored: while a command has
// the terminal, a terminal set to stop background writers would otherwise
// stop the program at its next line. SIGTSTP (Ctrl+Z while no command has
// the terminal, or a scheduler's stop) stops the run as a shell's job: what
// it holds is let go of and the keyboard map put back first, and pressed
// and bound again when it goes on. The commands of the run's chunks may
// read the terminal it was started on. A signal that the program's parent left
// ignored (nohup's SIGHUP, a background job's SIGINT) is left so: it does
// not stop the run. The earlier handlers come back after.
//
// Threads: the main thread makes and destroys it, after the performer;
// its signal watcher and its display watch are threads of its own.
class ConsoleWatch {
 public:
  // `display` is the console run's connection, which it keeps open while
  // the run lives: closed before the macro's thread has opened its own,
  // it could be the server's last client, and a server that resets then
  // would turn the first step away. It watches the connection for the
  // server's end.
  explicit ConsoleWatch(OX11DisplayPtr display);
  ~ConsoleWatch();
  ConsoleWatch(const ConsoleWatch&) = delete;
  ConsoleWatch& operator=(const ConsoleWatch&) = delete;

  // The signal that asked the run to stop, 0 while none has. Any thread.
  int stopSignal() const;

  // Main thread, after the performer has ended: waits until the run's lines
  // are written; after a stop signal, only for a moment, then drops the
  // rest and says how many in a last line. A signal that comes while it
  // waits is the stop: however the output goes, it holds the end briefly.
  void finishOutput();

  // Main thread, last, with the run's exit status. After a stop signal, or
  // while Lua states left behind still run, the ordinary end of the program
  // could wait for ever: the C library flushes its streams as the program
  // ends, and a chunk left behind may hold a stream's lock in a write that
  // nobody reads, or a chunk's print may sit in a stream's buffer for such
  // a reader. The program then ends here (_exit), after giving the streams
  // a moment; otherwise this returns and the program ends the ordinary way.
  void endAtOnceIfTheEndCouldWait(int status);

 private:
  static void _watchSignals(int readEnd);
  static void _watchDisplay(Display* display, int wakeEnd);

  int m_signalReadEnd = -1;
  std::thread m_signalWatcher;
  OX11DisplayPtr m_display;
  int m_displayWake[2] = {-1, -1};
  std::thread m_displayWatcher;
  // A signal this watch handles or ignores, and what it found there.
  enum class Handling { StopsTheRun, StopsForAWhile, Ignored };
  struct Disposition {
    int signal;
    Handling handling;
    bool changed = false;  // `old` is to be put back
    struct sigaction old {};
  };
  Disposition m_dispositions[7] = {{SIGINT, Handling::StopsTheRun},
                                   {SIGQUIT, Handling::StopsTheRun},
                                   {SIGTERM, Handling::StopsTheRun},
                                   {SIGHUP, Handling::StopsTheRun},
                                   {SIGTSTP, Handling::StopsForAWhile},
                                   {SIGPIPE, Handling::Ignored},
                                   {SIGTTOU, Handling::Ignored}};
};

// Once a process, before the first chunk runs, on a thread of the
// program's own priority: an exit() on any thread but the main one ends the
// program at once as above; one on the main thread lets go of what the runs
// hold.
void watchExits();

}  // namespace OProgramEnd
