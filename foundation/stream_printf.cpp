/*
 * Turns a format and its arguments into PutChar and Write calls on a stream. Both StreamPrintf
 * forms hand their arguments to VStreamPrintf, which opens the stream, lets WriteFormatted walk
 * the format once, and closes the stream even after a failed write. Output is not gathered first,
 * so bytes before an error have already been passed on.
 */
#include "foundation/stream_printf.h"

#include <cstdio>
#include <cstring>

namespace {

int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Walks the format; returns the first write error or 0.
int WriteFormatted(CCharStream* stream, const unsigned char* p, va_list args) {
  // The longest number is -2147483648, 11 bytes plus the zero, so snprintf has room and n is the
  // exact count to write.
  char number[16];
  for (; *p != 0; ++p) {
    int rc = 0;
    if (*p == '%') {
      ++p;
      switch (*p) {
        // The walk must end here, since the loop's own ++p would step past the terminating zero.
        case 0:
          return 0;
        case 's': {
          const char* text = va_arg(args, const char*);
          if (text != nullptr) rc = stream->Write(text, std::strlen(text));
          break;
        }
        case 'd': {
          int n = std::snprintf(number, sizeof(number), "%d", va_arg(args, int));
          rc = stream->Write(number, static_cast<size_t>(n));
          break;
        }
        case 'X': {
          int n = std::snprintf(number, sizeof(number), "%X", va_arg(args, unsigned int));
          rc = stream->Write(number, static_cast<size_t>(n));
          break;
        }
        case 'c':
          rc = stream->PutChar(va_arg(args, int) & 0xFF);
          break;
        default:
          break;  // unknown conversion: nothing written, no argument taken
      }
    } else if (*p == '\\') {
      ++p;
      switch (*p) {
        case 0:
          return 0;
        case 'n':
          rc = stream->PutChar('\n');
          break;
        case 'x': {
          // p[1] is tested first, so p[2] is not read when the format ends right after the x.
          if (p[1] == 0 || p[2] == 0) return 0;
          // Only hex digits are expected here; any other byte counts as 0.
          const int high = HexDigit(p[1]);
          const int low = HexDigit(p[2]);
          // For \x4a this is 4 * 16 + 10 = 74, the letter J.
          rc = stream->PutChar((high < 0 ? 0 : high) * 16 + (low < 0 ? 0 : low));
          p += 2;
          break;
        }
        default:  // \\ and \" among them
          rc = stream->PutChar(*p);
          break;
      }
    } else {
      rc = stream->PutChar(*p);
    }
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

int VStreamPrintf(CCharStream* stream, const char* format, va_list args) {
  // Open runs before the arguments are read, so a %s argument must not point into a CStreamString
  // that is also the target: Open empties it.
  stream->Open();
  va_list copy;
  va_copy(copy, args);
  const int rc = WriteFormatted(stream, reinterpret_cast<const unsigned char*>(format), copy);
  va_end(copy);
  const int close_rc = stream->Close();
  return rc != 0 ? rc : close_rc;
}

int StreamPrintf(CCharStream* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int rc = VStreamPrintf(stream, format, args);
  va_end(args);
  return rc;
}

int StreamPrintf(CCharStream& stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int rc = VStreamPrintf(&stream, format, args);
  va_end(args);
  return rc;
}
