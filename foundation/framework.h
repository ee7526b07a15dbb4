// Start and stop of the foundation as a whole, once per run of the program:
// started by the main program's start-up before its user-interface thread
// becomes the store thread "MainThread", stopped by its shut-down after the
// engine stopped. The order is fixed: message ports before threads (port
// threads register in both), threads before the network (the network starts
// the "SocketNotify" thread); on the way down the worker threads first
// (10000 ms at most), then the network (500 ms), then the system thread
// (5000 ms), the port table and the pools.
//
// Threads: both are called by the thread that runs the program's start and
// end (the main thread), never at the same time.
#ifndef VT_FOUNDATION_FRAMEWORK_H_
#define VT_FOUNDATION_FRAMEWORK_H_

// Starts ports, threads, the program folder and the network. Nothing while
// the framework runs already. Throws CNoNetworkException (4) when the
// network cannot start.
void InitFramework();
// Stops everything InitFramework started; nothing when the framework is not
// running (never started, or stopped already).
void TermFramework();
// True from the start of TermFramework (and before the first InitFramework)
// until the next InitFramework.
bool IsFrameworkStopped();

#endif  // VT_FOUNDATION_FRAMEWORK_H_
