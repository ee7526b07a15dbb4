// StreamPrintf: the small formatter that writes into any CCharStream (a
// string, a file, a TCP connection). It is deliberately not printf:
//
//   %s  a C string (null writes nothing)     %d  a signed decimal int
//   %X  an unsigned int in upper-case hex    %c  one byte (low byte of an int)
//   %   followed by any other byte writes nothing and takes no argument;
//       a % at the very end ends the output.
//
// Escapes are read from the format at run time, so a format loaded from a
// resource can hold them: \n (line feed), \\, \" , \xHH (two hex digits,
// either case), and \ before any other byte gives that byte. A \ or \x
// without its bytes at the end of the format ends the output.
//
// Formats are the program's own texts (literals and string resources). Never
// pass outside text (URLs, header values, registry strings) as the format:
// write it with StreamPrintf(stream, "%s", text) or Write.
//
// The stream is used from the calling thread only.
#ifndef VT_FOUNDATION_STREAM_PRINTF_H_
#define VT_FOUNDATION_STREAM_PRINTF_H_

#include <cstdarg>

#include "foundation/char_stream.h"

// Calls stream->Open(), writes the formatted bytes, stops at the first write
// that fails, then calls stream->Close(). Returns the first write error, else
// Close's answer (0 when all went well).
// REQUIRES: stream and format are not null.
int StreamPrintf(CCharStream* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
int StreamPrintf(CCharStream& stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
int VStreamPrintf(CCharStream* stream, const char* format, va_list args);

#endif  // VT_FOUNDATION_STREAM_PRINTF_H_
