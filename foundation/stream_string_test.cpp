/*
 * Drives CStreamString as an owned text buffer, an in-place editor and a character stream. Results
 * are compared through Str, which goes by length, and ExpectSound rechecks the buffer layout after
 * many of the sequences. Several inputs straddle the 62 characters that fit inline, because moving
 * to a heap block and back is where pointers into the string's own text can go stale.
 */
#include "foundation/stream_string.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "platform/string_table.h"

namespace {

// Built from the length, so embedded zeros take part in comparisons; a plain C string would stop
// at the first one.
std::string Str(const CStreamString& s) { return std::string(s.Data(), s.Length()); }

// Checks the invariants every operation must keep.
void ExpectSound(const CStreamString& s) {
  EXPECT_EQ('\0', s.Data()[s.Length()]);
  // The text is followed by its zero and a spare byte, so the 64-byte inline buffer holds at most
  // 62 characters.
  EXPECT_LE(s.Length() + 2, s.Capacity());
  // Capacity alone tells the two storages apart, so a heap block must not have exactly the inline
  // size.
  EXPECT_EQ(s.IsInline(), s.Capacity() == CStreamString::kInlineSize);
}

TEST(CStreamStringTest, GrowsPastInlineBuffer) {
  CStreamString s;
  EXPECT_TRUE(s.IsInline());
  EXPECT_EQ(64u, s.Capacity());
  s = std::string(62, 'a').c_str();
  EXPECT_TRUE(s.IsInline()) << "62 characters fit inline";
  EXPECT_EQ(64u, s.Capacity());
  s += 'b';
  EXPECT_FALSE(s.IsInline());
  EXPECT_EQ(127u, s.Capacity()) << "63 characters + room for 62 more + zero + spare byte";
  EXPECT_EQ(std::string(62, 'a') + "b", Str(s));
  ExpectSound(s);
}

TEST(CStreamStringTest, AppendingByteByByteReallocatesOncePer63Bytes) {
  CStreamString s;
  std::string expected;
  int moves = 0;
  const char* data = s.Data();
  for (int i = 0; i < 1000; ++i) {
    s += static_cast<char>('a' + i % 26);
    expected += static_cast<char>('a' + i % 26);
    if (s.Data() != data) {
      ++moves;
      data = s.Data();
      // Growing at length n gives capacity n + 64, enough up to length n + 62, so the next move
      // comes at n + 63. The block made at 945 lasts to 1007, past the end of the loop.
      EXPECT_EQ(s.Length() + 64, s.Capacity()) << "at length " << s.Length();
    }
  }
  EXPECT_EQ(expected, Str(s));
  EXPECT_EQ(15, moves);  // at lengths 63, 126, ..., 945
  ExpectSound(s);
}

TEST(CStreamStringTest, SetNumberCoversEveryInt32) {
  struct Case {
    int32_t value;
    const char* text;
  } cases[] = {{0, "0"}, {-45, "-45"}, {7, "7"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}};
  // INT32_MIN is the edge case: its magnitude, 2147483648, does not fit an int32_t, so negating it
  // there would overflow.
  for (const Case& c : cases) {
    CStreamString s("previous text");
    EXPECT_EQ(c.text, Str(s.SetNumber(c.value)));
  }
}

TEST(CStreamStringTest, FormatFollowsPrintfAndCutsAt1999Bytes) {
  CStreamString s(std::string(100, 'x').c_str());
  // 2.25 is an exact binary tie, so one decimal rounds to the even digit, 2.2, and is zero-padded
  // to five characters.
  s.Format("%s=%d;%05.1f;%lu", "size", -3, 2.25, 4000000000ul);
  EXPECT_EQ("size=-3;002.2;4000000000", Str(s));
  EXPECT_TRUE(s.IsInline()) << "assignment gives the heap block back";

  const std::string long_text(3000, 'y');
  s.Format("%s", long_text.c_str());
  EXPECT_EQ(1999u, s.Length());
  // A result of exactly 1999 bytes is the longest that comes through uncut.
  s.Format("%s", long_text.substr(0, 1999).c_str());
  EXPECT_EQ(long_text.substr(0, 1999), Str(s));
  s.Format("%s", "");
  EXPECT_EQ("", Str(s));
  ExpectSound(s);
}

TEST(CStreamStringTest, AssignmentsAndAppendsMayUseTheirOwnText) {
  CStreamString s("abcdef");
  CStreamString& alias = s;
  s = alias;  // self-assignment does nothing
  EXPECT_EQ("abcdef", Str(s));
  // The source lies inside the destination and overlaps it, so the copy must cope with that.
  s = s.Data() + 2;
  EXPECT_EQ("cdef", Str(s));

  // Appending a string to itself while it moves to the heap.
  CStreamString big(std::string(40, 'q').c_str());
  // 40 + 40 characters exceed the inline room, so the source must still be readable after the
  // buffer has moved.
  big += big;
  EXPECT_EQ(std::string(80, 'q'), Str(big));
  big.Append(big.Data(), 60);  // heap -> bigger heap block
  EXPECT_EQ(std::string(140, 'q'), Str(big));
  // The source is the last 40 of 140 bytes in the string's own heap block; they must be copied
  // before that block is given back.
  big = big.Data() + 100;
  EXPECT_EQ(std::string(40, 'q'), Str(big));

  CStreamString p("tail");
  // Making room at the front shifts the source text "il" as well, so reading it from its old
  // address afterwards would give wrong bytes.
  p.Prepend(p.Data() + 2);
  EXPECT_EQ("iltail", Str(p));
  p.Prepend("head-");
  EXPECT_EQ("head-iltail", Str(p));
  ExpectSound(p);
  ExpectSound(big);
}

TEST(CStreamStringTest, BuildsFromEveryKindOfSource) {
  // The first byte is the length, 3, so the 'd' behind the text must be left out.
  const unsigned char pascal[] = {3, 'a', 'b', 'c', 'd'};
  const char with_zero[] = {'a', '\0', 'b'};
  CStreamString null_text(static_cast<const char*>(nullptr));
  EXPECT_EQ("", Str(null_text));
  // An explicit count keeps the zero in the middle, where a C-string constructor would stop after
  // 'a'.
  CStreamString counted(with_zero, 3);
  EXPECT_EQ(std::string(with_zero, 3), Str(counted));
  CStreamString s;
  EXPECT_EQ("abc", Str(s.SetPascal(pascal)));
  s += CStreamString("-x");
  s += "-y";
  s.AppendChars("-z");
  s += static_cast<const char*>(nullptr);
  EXPECT_EQ("abc-x-y-z", Str(s));
  EXPECT_TRUE(s == "abc-x-y-z");
  EXPECT_TRUE(CStreamString() == static_cast<const char*>(nullptr));

  // 100 characters force a heap block; only then can a move hand over the pointer, while a copy
  // must get its own block.
  CStreamString heap(std::string(100, 'h').c_str());
  CStreamString copy(heap);
  EXPECT_EQ(Str(heap), Str(copy));
  EXPECT_NE(heap.Data(), copy.Data());
  const char* block = heap.Data();
  CStreamString moved(std::move(heap));
  EXPECT_EQ(block, moved.Data()) << "a move takes the heap block over";
  EXPECT_EQ("", Str(heap));  // NOLINT: a moved-from string is empty and usable
  heap += "again";
  EXPECT_EQ("again", Str(heap));
  ExpectSound(heap);
}

TEST(CStreamStringTest, DeleteAndCutTakeHalfOpenRanges) {
  struct Case {
    uint32_t from, to;
    const char* rest;
    const char* cut;
  } cases[] = {
      {0, 3, "3456789", "012"},  {3, 3, "0123456789", ""}, {8, 10, "01234567", "89"},
      {0, 10, "", "0123456789"}, {7, 99, "0123456", "789"}, {6, 2, "0123456789", ""},
  };
  for (const Case& c : cases) {
    // The range 7..99 is clamped to the end, while 3..3 and the reversed 6..2 remove nothing. Even
    // then Cut replaces the old content of out, here with an empty text.
    CStreamString s("0123456789"), out("old");
    EXPECT_EQ(std::string(c.rest).size(), s.Cut(c.from, c.to, out));
    EXPECT_EQ(c.rest, Str(s)) << c.from << ".." << c.to;
    EXPECT_EQ(c.cut, Str(out)) << c.from << ".." << c.to;
    ExpectSound(s);
    CStreamString d("0123456789");
    d.Delete(c.from, c.to);
    EXPECT_EQ(c.rest, Str(d));
  }
}

TEST(CStreamStringTest, SetLengthAfterWritingIntoTheRoom) {
  CStreamString s("abc");
  s.Reserve(200);
  // Read back after the call rather than assumed to be 200, since Reserve may give more than was
  // asked for.
  const uint32_t room = s.Capacity();
  std::memcpy(s.Data(), "0123456789", 10);
  s.SetLength(10);
  EXPECT_EQ("0123456789", Str(s));
  s.Data()[10] = 'x';  // a caller overwrote the zero
  // -1 keeps the current length of 10 and writes the zero back; the check below reads up to that
  // zero instead of using the length.
  s.SetLength(-1);
  EXPECT_EQ("0123456789", std::string(s.Data()));
  s.SetLength(4);
  EXPECT_EQ("0123", Str(s));
  EXPECT_EQ(room, s.Capacity()) << "the room never shrinks";
  s.Reserve(1);
  EXPECT_EQ(room, s.Capacity());
  ExpectSound(s);
}

TEST(CStreamStringTest, ReadsSearchesAndFolds) {
  CStreamString s("Content-Type: Text/HTML");
  EXPECT_EQ('C', s.GetAt(0));
  EXPECT_EQ('L', s.GetAt(s.Length() - 1));
  // Positions outside the text, the end and -1 included, read as zero.
  EXPECT_EQ('\0', s.GetAt(s.Length()));
  EXPECT_EQ('\0', s.GetAt(-1));
  EXPECT_EQ(12, s.Find(':'));
  EXPECT_EQ(-1, s.Find('?'));
  EXPECT_EQ(14, s.FindNoCase("text/html"));
  EXPECT_EQ(-1, s.FindNoCase("plain"));
  CStreamString empty;
  // The closing zero is not part of the text, so searching for it finds nothing.
  EXPECT_EQ(-1, empty.Find('\0'));
  EXPECT_EQ(-1, empty.FindNoCase(""));
  EXPECT_EQ('\0', empty.GetAt(0));

  // 0xE9 lies outside ASCII and must survive both foldings unchanged, whatever the sign of char.
  CStreamString bytes("Mixed\xE9 Case 1!");
  EXPECT_EQ(bytes.Length(), bytes.MakeUpper());
  EXPECT_EQ("MIXED\xE9 CASE 1!", Str(bytes));
  bytes.MakeLower();
  EXPECT_EQ("mixed\xE9 case 1!", Str(bytes));
}

TEST(CStreamStringTest, ReadsBackAsAStream) {
  CStreamString s;
  // The count is needed because the text holds a zero. A sign-extended 0xFF would be -1 and look
  // like the end.
  s.Append("a\xFF\0b", 4);
  // Every byte, 0xFF and 0 included, reads as 0..255; only the end is -1.
  EXPECT_EQ('a', s.GetChar());
  EXPECT_EQ(0xFF, s.GetChar());
  s.UngetChar('Z');  // puts back over the byte just read
  EXPECT_EQ('Z', s.GetChar());
  EXPECT_EQ(0, s.GetChar());
  EXPECT_EQ('b', s.GetChar());
  EXPECT_EQ(CCharStream::kEnd, s.GetChar());
  s.UngetChar('q');  // after the end has been read, nothing comes back
  EXPECT_EQ(CCharStream::kEnd, s.GetChar());
  // UngetChar wrote its 'Z' into the text itself, so the 0xFF is gone for good.
  EXPECT_EQ(std::string("aZ\0b", 4), Str(s));
  s.Rewind();
  EXPECT_EQ('a', s.GetChar());

  CStreamString empty;
  EXPECT_EQ(CCharStream::kEnd, empty.GetChar());
  empty.UngetChar('x');
  EXPECT_EQ("", Str(empty));
  EXPECT_EQ(CCharStream::kEnd, empty.GetChar());

  CStreamString w(std::string(100, 'w').c_str());
  w.Open();
  EXPECT_TRUE(w.IsInline()) << "Open gives the heap block back";
  EXPECT_EQ(0, w.PutChar('x'));
  EXPECT_EQ(0, w.Write("yz", 2));
  EXPECT_EQ(0, w.Close());
  EXPECT_EQ("xyz", Str(w));
}

TEST(CStreamStringTest, LoadsStringResources) {
  CStreamString s(104u);
  EXPECT_EQ("Brimwater Vorn Tallick", Str(s));
  EXPECT_TRUE(s.LoadString(0x10000 | 104)) << "only the low 16 bits name the resource";
  EXPECT_EQ("Brimwater Vorn Tallick", Str(s));
  // A failed load also empties the string instead of leaving the previous text.
  EXPECT_FALSE(s.LoadString(9));
  EXPECT_EQ("", Str(s));

  for (size_t length : {253u, 254u, 300u, 5000u}) {
    const std::string text(length, 'r');
    platform::SetStringForTesting(4242, text.c_str());
    EXPECT_TRUE(s.LoadString(4242));
    EXPECT_EQ(text, Str(s)) << "a resource of " << length << " characters loads whole";
    ExpectSound(s);
  }
  platform::SetStringForTesting(4242, nullptr);
}

}  // namespace
