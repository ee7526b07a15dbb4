// The engine's own error numbers, written once as a table. They travel as
// plain ints beside the foundation's (foundation/error_codes.h), 0 for
// success, and choose the error page a browser gets.
//
// Ranges: 901 abandoned exchange; 1110-1117 reaching the web server (several
// share the foundation's network numbers, which the engine passes on
// unchanged); 1502 stored content; 1800-1804 the browser's request and the
// server's answer.
#ifndef VT_ENGINE_ENGINE_ERRORS_H_
#define VT_ENGINE_ENGINE_ERRORS_H_

// X(constant, number, text)
#define VT_ENGINE_ERRORS(X)                                                            \
  X(kErrAbandoned, 901, "exchange abandoned, nothing sent")                            \
  X(kErrServerUnreachable, 1110, "host unreachable")                                   \
  X(kErrServerRefused, 1111, "connection refused")                                     \
  X(kErrSendFailed, 1112, "send failed or stream ended early")                         \
  X(kErrNoNameService, 1114, "name service unavailable")                               \
  X(kErrServerNotFound, 1115, "host not found")                                        \
  X(kErrProxyUnreachable, 1116, "network or AOL proxy unreachable")                    \
  X(kErrServerBusy, 1117, "server busy")                                               \
  X(kErrStoredCopyInvalid, 1502, "stored copy became invalid while being sent")        \
  X(kErrBadRequest, 1800, "bad request or method")                                     \
  X(kErrEndOfHead, 1801, "end of the message head")                                    \
  X(kErrNotHttpURL, 1802, "not an http URL")                                           \
  X(kErrHeadTooLarge, 1803, "message head too large")                                   \
  X(kErrNotModified, 1804, "not modified")

enum EngineError : int {
#define VT_ENGINE_ERROR_ENUM(name, number, text) name = number,
  VT_ENGINE_ERRORS(VT_ENGINE_ERROR_ENUM)
#undef VT_ENGINE_ERROR_ENUM
};

// The constant's name ("kErrNotHttpURL") for an engine number, else null.
const char* EngineErrorName(int error);
// The number's text: the engine's, else the foundation's, else "unknown error".
const char* EngineErrorText(int error);

#endif  // VT_ENGINE_ENGINE_ERRORS_H_
