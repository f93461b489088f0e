// The process's own state, which no one part of the program owns: the work that must run however
// the process ends, and the dispositions of the signals the program changes. Every part that needs
// either goes through here, so that what one part sets up another cannot silently undo.
//
// Exit work is one list, run latest first (the last part set up is the first put back), exactly
// once, whichever way the process ends: Exit (the normal end, a fatal error, the usage line, and
// the quit signals, which end the command loop), a return from main or std::exit, and a fatal
// signal. At a fatal signal only the work registered as signal-safe runs, since the handler may
// use async-signal-safe calls alone; that work must be harmless to run again afterwards.
//
// Signals: each signal's disposition from before the program first changed it is kept, so that
// RestoreSignal can put it back. A signal that was ignored when the program started (a job in the
// background, or under nohup) stays ignored, as the shell meant.
#ifndef QUILBY_PLATFORM_OS_PROCESS_H_
#define QUILBY_PLATFORM_OS_PROCESS_H_

namespace platform {

// The most pieces of exit work the list holds.
constexpr int MaxExitWork = 8;

// Adds Work to the exit work; adding it again does nothing. SignalSafe: Work makes only
// async-signal-safe calls and runs at a fatal signal too. False when the list is full.
bool AddExitWork(void (*Work)(), bool SignalSafe = false);
// The same for work on Context (an object that lasts until the end), run as Work(Context). The same
// Work may be added for several contexts.
bool AddExitWork(void (*Work)(void*), void* Context, bool SignalSafe = false);

// Takes Work off the list: what it would have done is done, or must not be (a fatal error keeps
// the swap file).
void RemoveExitWork(void (*Work)());
// Takes off the first piece of work on a context that Work does.
void RemoveExitWork(void (*Work)(void*));

// Runs the exit work, latest first, and empties the list; work that ends the process itself does
// not run twice. Exit calls it.
void RunExitWork();

// Handler runs when Signal arrives; the system calls it interrupts are restarted unless
// RestartCalls is false (then they fail as interrupted, for a wait that must look again at what
// the handler changed). False, and nothing changes, when the signal was ignored at start-up or
// cannot be caught.
bool CatchSignal(int Signal, void (*Handler)(int), bool RestartCalls = true);

// Signal is ignored from now on.
void IgnoreSignal(int Signal);

// Signal's disposition is put back as it was before the program first changed it.
void RestoreSignal(int Signal);

// The signals whose default action ends the process (faults, SIGQUIT, SIGPIPE, SIGXCPU, SIGXFSZ,
// the alarms and the user signals) run the signal-safe exit work first, then take their course as
// before. A signal the program catches or ignores itself is left to it, now and later: a signal
// ignored while these are caught stays ignored when they are released.
void CatchFatalSignals();

// The fatal signals caught by CatchFatalSignals get back their dispositions from before.
void ReleaseFatalSignals();

// Stops the process, for the handler of a stop signal (SIGTSTP, SIGTTIN, SIGTTOU) once it has put
// back what the stop must not leave behind; returns once the process is continued. The process
// stops whoever sent the signal and whether or not a shell controls its process group.
// Async-signal-safe.
void StopProcess();

// A stop request: the user wants the program to end (SIGTERM, SIGHUP, SIGINT, the window's close)
// while it may be busy with work that does not read input: opening or reading the shown file,
// waiting for the print command. Such work gives way as soon as one is made: the waits of the
// operating-system services (platform/os/textfile.h, RunProgram) end at once, and the program
// then ends as it normally does. The request lasts until ClearStopRequest.

// Makes a stop request. Async-signal-safe and safe from any thread.
void RequestStop();

// True while a stop request is made.
bool StopRequested();

// The request has been answered (the input layer took a Ctrl-Break that goes on as a key).
void ClearStopRequest();

// A descriptor that polls readable while a stop request is made, for waits that must end at one;
// -1 when it could not be had (the waits then see a request at their next slice). Made once, by
// the first call, which must come before any request: the input layer's set-up makes it.
int StopHandle();

// How often a wait asks its give-way test, at the least.
constexpr int GiveWaySlice_ms = 20;

// Waits until Fd polls readable, hung up or in error (so that a read of it will not block), or a
// stop request is made. True for the first, false for a stop request. With GiveWay, the wait also
// asks it at least every GiveWaySlice_ms and ends as at a stop request once it returns true (the
// user asked for something that a stop request does not stand for).
bool WaitReadableUnlessStopped(int Fd, bool (*GiveWay)() = nullptr);

// The same for a write: until Fd polls writable, hung up or in error, or a stop request is made.
bool WaitWritableUnlessStopped(int Fd, bool (*GiveWay)() = nullptr);

}  // namespace platform

#endif  // QUILBY_PLATFORM_OS_PROCESS_H_
