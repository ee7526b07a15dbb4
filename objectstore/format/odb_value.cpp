/*
 * Converts one typed value into another through raw storage pointers. OdbConvertValue first maps
 * both type codes to a Kind, which rejects unknown codes before the destination is touched, then
 * checks the area's size and reads the source as a number, a text or a blob. The destination type
 * picks the branch that writes the result, and a pair without a rule ends in NoRule. Values are
 * read and written with memcpy, so neither pointer needs the alignment of its type. Nothing is
 * kept between calls.
 */
#include "objectstore/format/odb_value.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "objectstore/format/odb_exception.h"

namespace {

// Groups the thirteen type codes by how their storage is read. The three text kinds differ in
// where the characters lie: at the source itself, in a bounded area, or behind a stored pointer.
enum class Kind { kBool, kInteger, kFloat, kText, kNativeText, kTextPointer, kPointer, kBlob };

Kind KindOf(uint32_t type) {
  switch (type) {
    case kOdbTypeBool:
      return Kind::kBool;
    case kOdbTypeShort:
    case kOdbTypeUShort:
    case kOdbTypeLong:
    case kOdbTypeULong:
      return Kind::kInteger;
    case kOdbTypeSingle:
    case kOdbTypeDouble:
    case kOdbTypeExtended:
      return Kind::kFloat;
    case kOdbTypeText:
      return Kind::kText;
    case kOdbTypeNativeText:
      return Kind::kNativeText;
    case kOdbTypeTextPointer:
      return Kind::kTextPointer;
    case kOdbTypePointer:
      return Kind::kPointer;
    case kOdbTypeBlob:
      return Kind::kBlob;
    default:
      // kOdbTypeMark has no case above, so it ends here like any unknown code.
      ThrowIfOSError(kOdbErrUnknown);
      return Kind::kBool;  // not reached
  }
}

[[noreturn]] void NoRule() {
  ThrowOSError(kOdbErrCompat, "no value conversion");
}

bool IsNumber(Kind k) { return k == Kind::kBool || k == Kind::kInteger || k == Kind::kFloat; }

// Widens to 64 bits so that signed and unsigned sources share one path: a "ushr" of 65535 stays
// 65535 and does not become -1. The source must not be null.
int64_t IntegerOf(const void* source, uint32_t type) {
  switch (type) {
    case kOdbTypeShort: {
      int16_t v;
      memcpy(&v, source, sizeof v);
      return v;
    }
    case kOdbTypeUShort: {
      uint16_t v;
      memcpy(&v, source, sizeof v);
      return v;
    }
    case kOdbTypeLong: {
      int32_t v;
      memcpy(&v, source, sizeof v);
      return v;
    }
    default: {
      uint32_t v;
      memcpy(&v, source, sizeof v);
      return v;
    }
  }
}

double FloatOf(const void* source, uint32_t type) {
  if (type == kOdbTypeSingle) {
    float v;
    memcpy(&v, source, sizeof v);
    return v;
  }
  // "doub" and "exte" both lie in storage as an 8-byte double, so one read serves both.
  double v;
  memcpy(&v, source, sizeof v);
  return v;
}

int32_t BoolOf(const void* source) {
  int32_t v;
  memcpy(&v, source, sizeof v);
  return v;
}

// A float truncated toward zero as an integer; NaN gives 0 and values beyond
// 64 bits are clamped, so no conversion is undefined.
int64_t Truncate(double v) {
  if (std::isnan(v)) return 0;
  // The limit lies just under 2^63 (about 9.223e18), so the cast below only meets values that an
  // int64_t can hold.
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(std::trunc(v));
}

// The numeric source as a 64-bit integer (floats truncated, bool 1 or 0).
int64_t AsInteger(const void* source, uint32_t type, Kind kind) {
  if (kind == Kind::kBool) return BoolOf(source) != 0 ? 1 : 0;
  if (kind == Kind::kFloat) return Truncate(FloatOf(source, type));
  return IntegerOf(source, type);
}

double AsFloat(const void* source, uint32_t type, Kind kind) {
  if (kind == Kind::kBool) return BoolOf(source) != 0 ? 1.0 : 0.0;
  if (kind == Kind::kFloat) return FloatOf(source, type);
  // The integer types have at most 32 bits, so a double holds each of their values exactly.
  return static_cast<double>(IntegerOf(source, type));
}

// The source's text and its length, or false for a non-text source.
bool TextOf(const void* source, uint32_t type, Kind kind, const char** text, size_t* length) {
  switch (kind) {
    case Kind::kText:
      *text = static_cast<const char*>(source);
      *length = *text ? strlen(*text) : 0;
      return true;
    // The area may be full without a terminator, so the scan stops after 255 characters.
    case Kind::kNativeText:
      *text = static_cast<const char*>(source);
      *length = *text ? strnlen(*text, kOdbNativeTextSize - 1) : 0;
      return true;
    // Here the source is the address of a pointer to the text, one level further away than for
    // "text". Both that address and the stored pointer may be null, which gives a null text of
    // length 0 and still counts as text.
    case Kind::kTextPointer: {
      const char* p = nullptr;
      if (source != nullptr) memcpy(&p, source, sizeof p);
      *text = p;
      *length = p ? strlen(p) : 0;
      return true;
    }
    default:
      (void)type;
      return false;
  }
}

bool IsTrueWord(const char* text, size_t length) {
  static const char* const kWords[] = {"TRUE", "true", "T", "t", "1"};
  if (text == nullptr) return false;
  for (const char* w : kWords) {
    // The lengths are compared first, so memcmp stays inside the text and a mere prefix fails:
    // "10" does not match "1". Case matters too, and "True" is false.
    if (strlen(w) == length && memcmp(w, text, length) == 0) return true;
  }
  return false;
}

void CopyText(char* destination, size_t capacity, const void* text, size_t length) {
  if (capacity == 0) return;
  // One byte is kept for the terminator: "hello" into a capacity of 4 becomes "hel" and a 0.
  if (length > capacity - 1) length = capacity - 1;
  // A null text is allowed with length 0, and memcpy must not be given a null pointer even then.
  if (length > 0) memcpy(destination, text, length);
  destination[length] = '\0';
}

void FormatNumber(const void* source, uint32_t type, char* out, size_t size) {
  switch (type) {
    case kOdbTypeBool:
      snprintf(out, size, "%s", BoolOf(source) != 0 ? "TRUE" : "FALSE");
      break;
    case kOdbTypeShort:
      // IntegerOf returns an int64_t, so each case casts to the type its format expects; a
      // variadic call does not convert it.
      snprintf(out, size, "%d", static_cast<int>(IntegerOf(source, type)));
      break;
    case kOdbTypeUShort:
      snprintf(out, size, "%u", static_cast<unsigned>(IntegerOf(source, type)));
      break;
    case kOdbTypeLong:
      snprintf(out, size, "%" PRId32, static_cast<int32_t>(IntegerOf(source, type)));
      break;
    case kOdbTypeULong:
      snprintf(out, size, "%" PRIu32, static_cast<uint32_t>(IntegerOf(source, type)));
      break;
    case kOdbTypeSingle:
      snprintf(out, size, "%e", FloatOf(source, type));
      break;
    case kOdbTypeDouble:
      // %e keeps six digits after the point: 1.5 becomes "1.500000e+00" and 0.123456789 becomes
      // "1.234568e-01".
      snprintf(out, size, "%e", FloatOf(source, type));
      break;
    default:
      snprintf(out, size, "%Le", static_cast<long double>(FloatOf(source, type)));
      break;
  }
}

template <typename T>
void Store(void* destination, T value) {
  memcpy(destination, &value, sizeof value);
}

// Scans a text into a numeric destination; an unreadable text gives 0.
void ScanNumber(const char* text, size_t length, void* destination, uint32_t type) {
  char buffer[kOdbNativeTextSize];
  // sscanf needs a terminated string, so the text is copied and cut to 255 characters; a null text
  // becomes an empty one.
  CopyText(buffer, sizeof buffer, text ? text : "", text ? length : 0);
  switch (type) {
    case kOdbTypeShort: {
      // sscanf leaves v alone when nothing matches, so this start value is the result for an
      // unreadable text. Trailing characters are ignored: "12abc" gives 12.
      short v = 0;
      sscanf(buffer, "%hd", &v);
      Store<int16_t>(destination, v);
      break;
    }
    case kOdbTypeUShort: {
      unsigned short v = 0;
      sscanf(buffer, "%hu", &v);
      Store<uint16_t>(destination, v);
      break;
    }
    case kOdbTypeLong: {
      int32_t v = 0;
      sscanf(buffer, "%" SCNd32, &v);
      Store<int32_t>(destination, v);
      break;
    }
    case kOdbTypeULong: {
      uint32_t v = 0;
      sscanf(buffer, "%" SCNu32, &v);
      Store<uint32_t>(destination, v);
      break;
    }
    case kOdbTypeSingle: {
      float v = 0;
      sscanf(buffer, "%f", &v);
      Store<float>(destination, v);
      break;
    }
    case kOdbTypeDouble: {
      double v = 0;
      sscanf(buffer, "%lf", &v);
      Store<double>(destination, v);
      break;
    }
    default: {
      long double v = 0;
      sscanf(buffer, "%Lf", &v);
      // Narrowed before storing, since "exte" has 8 bytes of storage and a long double may be
      // larger.
      Store<double>(destination, static_cast<double>(v));
      break;
    }
  }
}

}  // namespace

// Accepts the same codes as KindOf, and the two lists must stay in step. True does not promise
// that a given pair of types has a conversion.
bool OdbIsValueType(uint32_t type) {
  switch (type) {
    case kOdbTypeBool:
    case kOdbTypeShort:
    case kOdbTypeUShort:
    case kOdbTypeLong:
    case kOdbTypeULong:
    case kOdbTypeSingle:
    case kOdbTypeDouble:
    case kOdbTypeExtended:
    case kOdbTypePointer:
    case kOdbTypeNativeText:
    case kOdbTypeText:
    case kOdbTypeTextPointer:
    case kOdbTypeBlob:
      return true;
    default:
      return false;
  }
}

size_t OdbValueSize(uint32_t type) {
  switch (type) {
    case kOdbTypeShort:
    case kOdbTypeUShort:
      return 2;
    case kOdbTypeBool:
    case kOdbTypeLong:
    case kOdbTypeULong:
    case kOdbTypeSingle:
      return 4;
    case kOdbTypeDouble:
    case kOdbTypeExtended:
      return 8;
    case kOdbTypePointer:
    case kOdbTypeTextPointer:
      return sizeof(void*);
    case kOdbTypeNativeText:
      return kOdbNativeTextSize;
    // Unknown codes also give 0, so a size of 0 does not prove that a type is valid.
    default:
      return 0;
  }
}

void OdbConvertValue(const void* source, uint32_t source_type, void* destination,
                     uint32_t destination_type, size_t destination_size) {
  const Kind from = KindOf(source_type);
  const Kind to = KindOf(destination_type);
  // A fixed-size destination must hold its type; texts are cut to their area.
  if (to != Kind::kText && to != Kind::kNativeText && to != Kind::kBlob &&
      destination_size < OdbValueSize(destination_type)) {
    // A "doub" destination of 4 bytes fails here because 4 is less than 8. A larger area than
    // needed is accepted.
    ThrowOSError(kOdbErrCompat, "Value area too small!");
  }
  // The number readers copy straight from the source, so null must stop here. Text sources may be
  // null and go on as empty.
  if (IsNumber(from) && source == nullptr) NoRule();
  const char* text = nullptr;
  size_t length = 0;
  const bool is_text = TextOf(source, source_type, from, &text, &length);
  const COdbBlobValue* blob = from == Kind::kBlob ? static_cast<const COdbBlobValue*>(source)
                                                  : nullptr;

  switch (destination_type) {
    case kOdbTypeBool: {
      int32_t v = 0;
      if (from == Kind::kBool) {
        // Copied as it stands: a bool stored as 7 stays 7 here, while AsInteger would make it 1.
        v = BoolOf(source);
      } else if (from == Kind::kFloat) {
        // Compared with zero before any truncation, so 0.5 is true although it converts to the
        // integer 0.
        v = FloatOf(source, source_type) != 0.0 ? 1 : 0;
      } else if (from == Kind::kInteger) {
        v = IntegerOf(source, source_type) != 0 ? 1 : 0;
      } else if (is_text) {
        v = IsTrueWord(text, length) ? 1 : 0;
      } else if (from == Kind::kPointer) {
        void* p = nullptr;
        memcpy(&p, source, sizeof p);
        v = p != nullptr ? 1 : 0;
      } else {
        NoRule();
      }
      Store<int32_t>(destination, v);
      return;
    }
    case kOdbTypeShort:
    case kOdbTypeUShort:
    case kOdbTypeLong:
    case kOdbTypeULong:
    case kOdbTypeSingle:
    case kOdbTypeDouble:
    case kOdbTypeExtended: {
      // Only "text" is scanned for a number; "TEXT" and "strp" sources go on to NoRule.
      if (from == Kind::kText) {
        ScanNumber(text, length, destination, destination_type);
        return;
      }
      if (!IsNumber(from)) NoRule();
      if (to == Kind::kInteger) {
        // The casts below keep the low bits of the 64-bit value: 70000 stored as "shor" becomes
        // 70000 - 65536 = 4464.
        const int64_t v = AsInteger(source, source_type, from);
        if (destination_type == kOdbTypeShort) Store<int16_t>(destination, static_cast<int16_t>(v));
        else if (destination_type == kOdbTypeUShort) Store<uint16_t>(destination, static_cast<uint16_t>(v));
        else if (destination_type == kOdbTypeLong) Store<int32_t>(destination, static_cast<int32_t>(v));
        else Store<uint32_t>(destination, static_cast<uint32_t>(v));
      } else if (destination_type == kOdbTypeSingle) {
        Store<float>(destination, static_cast<float>(AsFloat(source, source_type, from)));
      } else {
        Store<double>(destination, AsFloat(source, source_type, from));
      }
      return;
    }
    case kOdbTypeText:
    case kOdbTypeNativeText: {
      char* out = static_cast<char*>(destination);
      size_t capacity = destination_size;
      if (destination_type == kOdbTypeNativeText && capacity > kOdbNativeTextSize) {
        // A "TEXT" result stays within 256 bytes even when the caller offers a larger area.
        capacity = kOdbNativeTextSize;
      }
      if (IsNumber(from)) {
        // Ample for every format used: a long one such as "-1.797693e+308" has 14 characters.
        char formatted[64];
        FormatNumber(source, source_type, formatted, sizeof formatted);
        CopyText(out, capacity, formatted, strlen(formatted));
      } else if (is_text) {
        CopyText(out, capacity, text ? text : "", text ? length : 0);
      } else if (from == Kind::kBlob) {
        const bool has = blob != nullptr && blob->GetBytes() != nullptr;
        CopyText(out, capacity, has ? blob->GetBytes() : nullptr, has ? blob->GetLength() : 0);
        // A blob that stores its text with the terminator holds it in its
        // length; the copy stops at the first 0 either way.
        if (capacity > 0) out[strnlen(out, capacity - 1)] = '\0';
      } else {
        NoRule();
      }
      return;
    }
    case kOdbTypePointer:
    case kOdbTypeTextPointer: {
      const void* p = nullptr;
      if (from == Kind::kText || from == Kind::kNativeText) {
        // The characters start at the source itself, so its address is the result. No text is
        // copied, and the pointer is good only as long as the source's storage.
        p = source;
      } else if (from == Kind::kTextPointer || from == Kind::kPointer) {
        // The source holds a pointer, which is copied out; a null source gives a null pointer.
        if (source != nullptr) memcpy(&p, source, sizeof p);
      } else if (from == Kind::kBlob) {
        p = blob != nullptr ? blob->GetBytes() : nullptr;
      } else {
        NoRule();
      }
      Store<const void*>(destination, p);
      return;
    }
    case kOdbTypeBlob: {
      auto* out = static_cast<COdbBlobValue*>(destination);
      if (from == Kind::kText || from == Kind::kTextPointer) {
        // The terminator goes into the blob as well, so "abc" is stored as 4 bytes. A null text
        // leaves the blob as it was.
        if (text != nullptr) out->SetBytes(text, static_cast<uint32_t>(length + 1));
      } else if (from == Kind::kBlob) {
        // A blob converted onto itself is skipped, so SetBytes is not handed the bytes it is about
        // to replace.
        if (blob != nullptr && blob != out) out->SetBytes(blob->GetBytes(), blob->GetLength());
      } else {
        NoRule();
      }
      return;
    }
    default:
      ThrowIfOSError(kOdbErrUnknown);
  }
}
