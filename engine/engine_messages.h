// The message codes of the engine's conversations between threads, written
// once as a table. They share the 16-bit code space of CMessage with the
// framework's codes (0x8000 and up, foundation/message.h) and count from 0.
//
// The network agents' messages to their requester:
//   M_NETAGENT_ACTIVE     param1 = the agent's thread id; first, no reply
//   M_ERROR_CONNECTING    param1 = error number; no reply
//   M_ERROR_TRANSFERRING  param1 = error number; no reply
//   M_RESPONSE_HEADER     param1 = the parsed CHTTPResponse (the agent keeps
//                         its reference until the reply: the requester takes
//                         its own to keep it); with reply, M_OK lets the body
//                         follow
//   M_RESPONSE_BODY       a CBodyBlockMessage (param1 = one buffer chain);
//                         no reply
//   M_SEND_REQUEST_BODY   param1 = the server stream (a CCharStream*); with
//                         reply: M_OK with the number of bytes copied to it
//   M_FINISHED            after the last body block; no reply
//
// The content cache thread's requests:
//   M_DELETE_CACHE        param1 = the reply port: purge the cache, answered
//                         M_OK
//   M_SEARCH_CACHE        synchronous: a search of the stored pages
//   M_SEARCH_RESULT       to the searcher: one hit (a search result record);
//                         M_TERMINATE ends the hits
#ifndef VT_ENGINE_ENGINE_MESSAGES_H_
#define VT_ENGINE_ENGINE_MESSAGES_H_

#include <cstdint>

// X(name, code)
#define VT_ENGINE_MESSAGES(X) \
  X(M_RESPONSE_HEADER, 0)     \
  X(M_RESPONSE_BODY, 1)       \
  X(M_SEND_REQUEST_BODY, 3)   \
  X(M_FINISHED, 4)            \
  X(M_NETAGENT_ACTIVE, 8)     \
  X(M_ERROR_TRANSFERRING, 9)  \
  X(M_ERROR_CONNECTING, 11)   \
  X(M_DELETE_CACHE, 13)       \
  X(M_SEARCH_CACHE, 23)       \
  X(M_SEARCH_RESULT, 25)

enum EngineMessage : uint16_t {
#define VT_ENGINE_MESSAGE_ENUM(name, code) name = code,
  VT_ENGINE_MESSAGES(VT_ENGINE_MESSAGE_ENUM)
#undef VT_ENGINE_MESSAGE_ENUM
};

// "M_FINISHED" for an engine code, else the framework's name, else null.
const char* EngineMessageName(uint16_t code);

#endif  // VT_ENGINE_ENGINE_MESSAGES_H_
