// Character sets: identifiers, the names mail headers use for them, and conversion between them.
//
// Conversion always passes through UCS-2BE: the source text is turned into 16-bit big-endian
// units, and those into the target. Each half runs through the C library's iconv (or a
// run-time loaded libiconv) when it is available, and otherwise through the built-in tables and
// converters here: 25 single-byte code pages, UTF-8, UTF-7 (RFC 2152 and the modified form of
// RFC 3501), UCS-2 and UCS-4.
#pragma once

#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "net/codec/charset_tables.h"

namespace netloom {

// The order is fixed: values 0 to 107 index tables and sets.
// clang-format off
enum TMimeChar : int {
  ISO_8859_1, ISO_8859_2, ISO_8859_3, ISO_8859_4, ISO_8859_5, ISO_8859_6, ISO_8859_7,
  ISO_8859_8, ISO_8859_9, ISO_8859_10, ISO_8859_13, ISO_8859_14, ISO_8859_15,
  CP1250, CP1251, CP1252, CP1253, CP1254, CP1255, CP1256, CP1257, CP1258,
  KOI8_R, CP895, CP852,
  UCS_2, UCS_4, UTF_8, UTF_7, UTF_7mod, UCS_2LE, UCS_4LE,
  UTF_16, UTF_16LE, UTF_32, UTF_32LE, C99, JAVA, ISO_8859_16, KOI8_U, KOI8_RU, CP862, CP866,
  MAC, MACCE, MACICE, MACCRO, MACRO, MACCYR, MACUK, MACGR, MACTU, MACHEB, MACAR, MACTH,
  ROMAN8, NEXTSTEP, ARMASCII, GEORGIAN_AC, GEORGIAN_PS, KOI8_T, MULELAO, CP1133, TIS620, CP874,
  VISCII, TCVN, ISO_IR_14, JIS_X0201, JIS_X0208, JIS_X0212, GB1988_80, GB2312_80, ISO_IR_165,
  ISO_IR_149, EUC_JP, SHIFT_JIS, CP932, ISO_2022_JP, ISO_2022_JP1, ISO_2022_JP2, GB2312, CP936,
  GB18030, ISO_2022_CN, ISO_2022_CNE, HZ, EUC_TW, BIG5, CP950, BIG5_HKSCS, EUC_KR, CP949, CP1361,
  ISO_2022_KR, CP737, CP775, CP853, CP855, CP857, CP858, CP860, CP861, CP863, CP864, CP865,
  CP869, CP1125
};
// clang-format on
inline constexpr int MimeCharCount = CP1125 + 1;

// A set of character set identifiers.
class TMimeSetChar {
public:
  TMimeSetChar() = default;
  TMimeSetChar(std::initializer_list<TMimeChar> members) {
    for (TMimeChar id : members)
      Include(id);
  }
  // Every identifier from `first` to `last` in declaration order.
  static TMimeSetChar Range(TMimeChar first, TMimeChar last) {
    TMimeSetChar set;
    for (int id = first; id <= last; ++id)
      set.Include(static_cast<TMimeChar>(id));
    return set;
  }
  // Values outside the enumeration are never members and are not added.
  bool Contains(TMimeChar id) const { return Valid(id) && FBits.test(static_cast<size_t>(id)); }
  void Include(TMimeChar id) {
    if (Valid(id)) FBits.set(static_cast<size_t>(id));
  }
  void Exclude(TMimeChar id) {
    if (Valid(id)) FBits.reset(static_cast<size_t>(id));
  }
  bool Empty() const { return FBits.none(); }
  friend TMimeSetChar operator+(TMimeSetChar a, const TMimeSetChar& b) {
    a.FBits |= b.FBits;
    return a;
  }
  friend bool operator==(const TMimeSetChar&, const TMimeSetChar&) = default;

private:
  static bool Valid(TMimeChar id) { return id >= 0 && id < MimeCharCount; }
  std::bitset<MimeCharCount> FBits;
};

// Read and written by the built-in converter in 2-byte units.
extern const TMimeSetChar SetTwo;
// Read and written by the built-in converter in 4-byte units.
extern const TMimeSetChar SetFour;
// Units are little-endian.
extern const TMimeSetChar SetLE;
// The default candidates for IdealCharsetCoding.
extern const TMimeSetChar IdealCharsets;
// Only the conversion library can convert these.
extern const TMimeSetChar IconvOnlyChars;
// The conversion library does not know these.
extern const TMimeSetChar NoIconvChars;

// --- names --------------------------------------------------------------------------------------

struct TIconvEntry {
  TMimeChar CharSet;
  // Upper-case names separated by single blanks; the first is the one written for CharSet.
  const char* CharName;
};
// The name table: 113 entries in a fixed order; lookups take the first entry that matches.
extern const std::vector<TIconvEntry> IconvArr;

// The system character set: UTF-8 on this platform.
TMimeChar GetCurCP();
TMimeChar GetCurOEMCP();
// Charset name (any case) to identifier; names that no entry holds are read as ISO 8859-1.
TMimeChar GetCPFromID(std::string_view value);
// Identifier to the name written for it ("CP-895", "mUTF-7", else the table's first name).
std::string GetIDFromCP(TMimeChar value);
// The table lookups behind the two above.
TMimeChar GetCPFromIconvID(std::string_view value);
std::string GetIconvIDFromCP(TMimeChar value);
// True when `value` is one of the blank-separated names of `charName`.
bool FindIconvID(std::string_view value, std::string_view charName);

// --- tables -------------------------------------------------------------------------------------

// Pairs (from, to) of 16-bit values; a one-element table replaces nothing.
using TTransformTable = std::vector<uint16_t>;
extern const TTransformTable Replace_None;
// The Czech letters with diacritics mapped to the same letters without them (30 pairs).
extern const TTransformTable Replace_Czech;

// The built-in table of an identifier; the ISO 8859-1 table for identifiers without their own.
const TCodePageTable& GetArray(TMimeChar value);

// --- conversion ---------------------------------------------------------------------------------

// When set, every conversion runs on the built-in tables and converters and the conversion
// library is not used. It is set for good when the library cannot be bound; tests set and
// restore it to exercise the built-in path.
extern bool DisableIconv;

std::string CharsetConversion(std::string_view value, TMimeChar charFrom, TMimeChar charTo);
// Whether CharsetConversion(value, charFrom, charTo) returns value unchanged (the same set, or
// 7-bit text from ISO-8859-1 or US-ASCII to UTF-8), so that a caller holding a large text can
// keep it instead of taking the copy.
bool CharsetConversionKeeps(std::string_view value, TMimeChar charFrom, TMimeChar charTo);
std::string CharsetConversionEx(std::string_view value, TMimeChar charFrom, TMimeChar charTo,
                                const TTransformTable& transformTable);
std::string CharsetConversionTrans(std::string_view value, TMimeChar charFrom, TMimeChar charTo,
                                   const TTransformTable& transformTable, bool translit);

// Built-in conversion of a source text into UCS-2BE.
std::string InternalToUcs(std::string_view value, TMimeChar charFrom);

// The algorithmic converters; UCS-4 and UCS-2 here are big-endian byte strings.
std::string UTF8toUCS4(std::string_view value);
std::string UCS4toUTF8(std::string_view value);
std::string UTF7toUCS2(std::string_view value, bool modified);
std::string UCS2toUTF7(std::string_view value, bool modified);

// Reads one unit of `multi` (1, 2 or 4) bytes at `index` (0-based here) into b1 (lowest) to b4,
// big- or little-endian, and advances the index by the unit size; missing bytes read as 0.
void ReadMulti(std::string_view value, size_t& index, int multi, bool littleEndian, uint8_t& b1,
               uint8_t& b2, uint8_t& b3, uint8_t& b4);
// The unit of `multi` bytes made of b1 (lowest) to b4, big- or little-endian.
std::string WriteMulti(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, int multi,
                       bool littleEndian);

uint16_t ReplaceUnicode(uint16_t value, const TTransformTable& transformTable);
// True when the value holds a byte 0 or a byte above 127.
bool NeedCharsetConversion(std::string_view value);
// The first identifier of `charTo` that carries the value's first 1024 bytes without loss, or
// else the one that keeps the most bytes.
TMimeChar IdealCharsetCoding(std::string_view value, TMimeChar charFrom,
                             const TMimeSetChar& charTo);
// The byte order mark of UCS_2, UCS_4, UTF_8, UCS_2LE and UCS_4LE; empty for the others.
std::string GetBOM(TMimeChar value);

// UCS-2BE bytes to 16-bit characters and back; a trailing odd byte is ignored.
std::u16string StringToWide(std::string_view value);
std::string WideToString(std::u16string_view value);

} // namespace netloom
