#pragma once
// The ends that come to a program from outside.
//
// The signals SIGTERM (a logout, a shutdown, kill), SIGINT (Ctrl-C in the terminal that started
// it) and SIGHUP (that terminal closed): left alone they end the program at once, and what it
// holds in memory is lost. Caught here, each reaches the event loop of the thread that installed
// the handler, as a call of that handler there, so the program ends as its own exit command does.
//
// The loss of the display (the X server ends, often before any signal at a logout): Qt's X11
// platform then calls exit(1) from the event loop or from any call to the display, with no close
// event and no return from the event loop. A handler registered here runs at that exit first.
#include <functional>

namespace platform {

// Catches SIGTERM, SIGINT and SIGHUP from now on and calls `handler` with the signal's number
// on the calling thread's event loop, once for each signal that arrives. Call on the window
// thread after the application object exists; a later call replaces the handler. A signal that
// was ignored when the program started (nohup) stays ignored. False when the signals cannot be
// caught (they then end the program as before).
bool HandleEndSignals(std::function<void(int signal)> handler);

// Drops the handler: signals that arrive from now on are let pass unanswered. Call before the
// objects the handler uses go.
void StopHandlingEndSignals();

// The signal's name for messages ("SIGTERM").
const char *EndSignalName(int signal);

// True once an end signal has come (also while its handler has yet to run).
bool EndRequested();

// From now on an exit of the process while the event loop runs (Qt's, on a lost display) first
// calls `handler` on the exiting thread. No event loop runs then, and the window must not be
// shown or asked anything; the application window serves no one from then on, so that a thread
// that waits for the window thread is let go unanswered. After the handler, an end that was
// asked for by a signal (the X server went with the same logout or Ctrl-C) ends quietly with
// status 0, without Qt's message of the broken connection; otherwise the exit goes on with Qt's
// status. SIGPIPE is ignored from then on (a write to the X server's closed socket would end
// the program at once). Call on the window thread once the program has made what the handler uses: the
// handler runs before the destructors of the static objects made so far. A later call replaces
// the handler and runs it before the destructors of what was made meanwhile too.
void HandleLostDisplay(std::function<void()> handler);

// Drops the handler: an exit from now on (the program's own, at its end) runs nothing of it.
void StopHandlingLostDisplay();

} // namespace platform
