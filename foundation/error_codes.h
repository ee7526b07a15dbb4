// The foundation's error numbers, written once as a table. Operations return
// them as plain ints, 0 for success; a stream keeps the first one it meets.
//
// Ranges: 1001-1011 files and system, 1100-1115 network, 1201 message ports,
// 1600-1602 threads and waits. The engine's own numbers live in the engine.
#ifndef VT_FOUNDATION_ERROR_CODES_H_
#define VT_FOUNDATION_ERROR_CODES_H_

// X(constant, number, text)
#define VT_FOUNDATION_ERRORS(X)                                   \
  X(kOk, 0, "no error")                                          \
  X(kErrOutOfMemory, 950, "out of memory")                       \
  X(kErrFile, 1001, "file or system error")                      \
  X(kErrFileNotOpen, 1008, "file not open")                      \
  X(kErrEndOfData, 1009, "end of data")                          \
  X(kErrShortWrite, 1011, "short write")                         \
  X(kErrNetwork, 1100, "network error")                          \
  X(kErrNetworkDown, 1103, "network down")                       \
  X(kErrNoResources, 1105, "no resources")                       \
  X(kErrAddressInUse, 1106, "address in use")                    \
  X(kErrTimedOut, 1107, "timed out")                             \
  X(kErrReset, 1108, "connection reset")                         \
  X(kErrAborted, 1109, "connection aborted")                     \
  X(kErrUnreachable, 1110, "host unreachable")                   \
  X(kErrRefused, 1111, "connection refused")                     \
  X(kErrPeerClosed, 1112, "peer closed the connection")          \
  X(kErrNameServiceDown, 1114, "name service unavailable")       \
  X(kErrHostNotFound, 1115, "host not found")                    \
  X(kErrNoSuchPort, 1201, "no such port")                        \
  X(kErrNoSuchThread, 1600, "no such thread")                    \
  X(kErrInterruptPending, 1601, "interrupt already pending")     \
  X(kErrWaitTimedOut, 1602, "wait timed out")

enum FoundationError : int {
#define VT_ERROR_ENUM(name, number, text) name = number,
  VT_FOUNDATION_ERRORS(VT_ERROR_ENUM)
#undef VT_ERROR_ENUM
};

// The constant's name ("kErrWaitTimedOut") for a known number, else null.
const char* FoundationErrorName(int error);
// The number's text ("wait timed out"), or "unknown error".
const char* FoundationErrorText(int error);

#endif  // VT_FOUNDATION_ERROR_CODES_H_
