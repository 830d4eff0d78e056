#include "net/codec/charset.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "net/codec/iconv_binding.h"
#include "net/codec/transfer_codec.h"

namespace netloom {

bool DisableIconv = false;

const TMimeSetChar SetTwo{UCS_2, UTF_7, UTF_7mod, UCS_2LE};
const TMimeSetChar SetFour{UCS_4, UTF_8, UCS_4LE};
const TMimeSetChar SetLE{UCS_2LE, UCS_4LE};
const TMimeSetChar IdealCharsets =
    TMimeSetChar::Range(ISO_8859_1, ISO_8859_10) +
    TMimeSetChar{KOI8_R, KOI8_U, ISO_2022_JP, GB2312, EUC_TW, EUC_KR};
const TMimeSetChar IconvOnlyChars = TMimeSetChar::Range(UTF_16, CP1125);
const TMimeSetChar NoIconvChars{CP895, UTF_7mod};

// clang-format off
const std::vector<TIconvEntry> IconvArr = {
    {ISO_8859_1, "ISO-8859-1 CP819 IBM819 ISO-IR-100 ISO8859-1 ISO_8859-1 ISO_8859-1:1987 L1 LATIN1 CSISOLATIN1 ISO88591 ISOIR100"},
    {UTF_8, "UTF-8 UTF8"},
    {UCS_2, "ISO-10646-UCS-2 UCS-2 CSUNICODE UCS2"},
    {UCS_2, "UCS-2BE UNICODE-1-1 UNICODEBIG CSUNICODE11 UNICODE11 UCS2BE UCS2-BE"},
    {UCS_2LE, "UCS-2LE UNICODELITTLE UCS2LE UCS2-LE"},
    {UCS_4, "ISO-10646-UCS-4 UCS-4 CSUCS4 UCS4 ISO10646UCS4"},
    {UCS_4, "UCS-4BE UCS4BE UCS4-BE"},
    {UCS_4LE, "UCS-4LE UCS4LE UCS4-LE"},
    {UTF_16, "UTF-16 UTF16"},
    {UTF_16, "UTF-16BE UTF16BE UTF16-BE"},
    {UTF_16LE, "UTF-16LE UTF16LE UTF16-LE"},
    {UTF_32, "UTF-32 UTF32"},
    {UTF_32, "UTF-32BE UTF32BE UTF32-BE"},
    {UTF_32LE, "UTF-32LE UTF32LE UTF32-LE"},
    {UTF_7, "UNICODE-1-1-UTF-7 UTF-7 CSUNICODE11UTF7 UTF7 UNICODE11UTF7"},
    {C99, "C99"},
    {JAVA, "JAVA"},
    {ISO_8859_1, "US-ASCII ANSI_X3.4-1968 ANSI_X3.4-1986 ASCII CP367 IBM367 ISO-IR-6 ISO646-US ISO_646.IRV:1991 US CSASCII USASCII ISOIR6"},
    {ISO_8859_2, "ISO-8859-2 ISO-IR-101 ISO8859-2 ISO_8859-2 ISO_8859-2:1987 L2 LATIN2 CSISOLATIN2 ISO88592 ISOIR101"},
    {ISO_8859_3, "ISO-8859-3 ISO-IR-109 ISO8859-3 ISO_8859-3 ISO_8859-3:1988 L3 LATIN3 CSISOLATIN3 ISO88593 ISOIR109"},
    {ISO_8859_4, "ISO-8859-4 ISO-IR-110 ISO8859-4 ISO_8859-4 ISO_8859-4:1988 L4 LATIN4 CSISOLATIN4 ISO88594 ISOIR110"},
    {ISO_8859_5, "ISO-8859-5 CYRILLIC ISO-IR-144 ISO8859-5 ISO_8859-5 ISO_8859-5:1988 CSISOLATINCYRILLIC ISOIR144"},
    {ISO_8859_6, "ISO-8859-6 ARABIC ASMO-708 ECMA-114 ISO-IR-127 ISO8859-6 ISO_8859-6 ISO_8859-6:1987 CSISOLATINARABIC ISOIR127"},
    {ISO_8859_7, "ISO-8859-7 ECMA-118 ELOT_928 GREEK GREEK8 ISO-IR-126 ISO8859-7 ISO_8859-7 ISO_8859-7:1987 CSISOLATINGREEK ISOIR126 ECMA118 ELOT928"},
    {ISO_8859_8, "ISO-8859-8 HEBREW ISO_8859-8 ISO-IR-138 ISO8859-8 ISO_8859-8:1988 CSISOLATINHEBREW ISO-8859-8-I ISOIR138"},
    {ISO_8859_9, "ISO-8859-9 ISO-IR-148 ISO8859-9 ISO_8859-9 ISO_8859-9:1989 L5 LATIN5 CSISOLATIN5 ISOIR148"},
    {ISO_8859_10, "ISO-8859-10 ISO-IR-157 ISO8859-10 ISO_8859-10 ISO_8859-10:1992 L6 LATIN6 CSISOLATIN6 ISOIR157"},
    {ISO_8859_13, "ISO-8859-13 ISO-IR-179 ISO8859-13 ISO_8859-13 L7 LATIN7 ISOIR179"},
    {ISO_8859_14, "ISO-8859-14 ISO-CELTIC ISO-IR-199 ISO8859-14 ISO_8859-14 ISO_8859-14:1998 L8 LATIN8 ISOIR199 ISOCELTIC"},
    {ISO_8859_15, "ISO-8859-15 ISO-IR-203 ISO8859-15 ISO_8859-15 ISO_8859-15:1998 ISOIR203"},
    {ISO_8859_16, "ISO-8859-16 ISO-IR-226 ISO8859-16 ISO_8859-16 ISO_8859-16:2000 ISOIR226"},
    {KOI8_R, "KOI8-R CSKOI8R KOI8R"},
    {KOI8_U, "KOI8-U KOI8U"},
    {KOI8_RU, "KOI8-RU KOI8RU"},
    {CP1250, "WINDOWS-1250 CP1250 MS-EE WINDOWS1250 MSEE"},
    {CP1251, "WINDOWS-1251 CP1251 MS-CYRL WINDOWS1251 MSCYRL"},
    {CP1252, "WINDOWS-1252 CP1252 MS-ANSI WINDOWS1252 MSANSI"},
    {CP1253, "WINDOWS-1253 CP1253 MS-GREEK WINDOWS1253 MSGREEK"},
    {CP1254, "WINDOWS-1254 CP1254 MS-TURK WINDOWS1254 MSTURK"},
    {CP1255, "WINDOWS-1255 CP1255 MS-HEBR WINDOWS1255 MSHEBR"},
    {CP1256, "WINDOWS-1256 CP1256 MS-ARAB WINDOWS1256 MSARAB"},
    {CP1257, "WINDOWS-1257 CP1257 WINBALTRIM WINDOWS1257"},
    {CP1258, "WINDOWS-1258 CP1258 WINDOWS1258"},
    {ISO_8859_1, "850 CP850 IBM850 CSPC850MULTILINGUAL"},
    {CP862, "862 CP862 IBM862 CSPC862LATINHEBREW"},
    {CP866, "866 CP866 IBM866 CSIBM866"},
    {MAC, "MAC MACINTOSH MACROMAN CSMACINTOSH"},
    {MACCE, "MACCENTRALEUROPE"},
    {MACICE, "MACICELAND"},
    {MACCRO, "MACCROATIAN"},
    {MACRO, "MACROMANIA"},
    {MACCYR, "MACCYRILLIC"},
    {MACUK, "MACUKRAINE"},
    {MACGR, "MACGREEK"},
    {MACTU, "MACTURKISH"},
    {MACHEB, "MACHEBREW"},
    {MACAR, "MACARABIC"},
    {MACTH, "MACTHAI"},
    {ROMAN8, "HP-ROMAN8 R8 ROMAN8 CSHPROMAN8 HPROMAN8 HP-ROMAN-8 HPROMAN-8"},
    {NEXTSTEP, "NEXTSTEP"},
    {ARMASCII, "ARMSCII-8 ARMSCII8"},
    {GEORGIAN_AC, "GEORGIAN-ACADEMY GEORGIANACADEMY"},
    {GEORGIAN_PS, "GEORGIAN-PS GEORGIANPS"},
    {KOI8_T, "KOI8-T KOI8T"},
    {MULELAO, "MULELAO-1 MULELAO1"},
    {CP1133, "CP1133 IBM-CP1133 IBMCP1133"},
    {TIS620, "TIS-620 ISO-IR-166 TIS620 TIS620-0 TIS620.2529-1 TIS620.2533-0 TIS620.2533-1 ISOIR166"},
    {CP874, "CP874 WINDOWS-874 WINDOWS874"},
    {VISCII, "VISCII VISCII1.1-1 CSVISCII"},
    {TCVN, "TCVN TCVN-5712 TCVN5712-1 TCVN5712-1:1993 TCVN5712"},
    {ISO_IR_14, "ISO-IR-14 ISO646-JP JIS_C6220-1969-RO JP CSISO14JISC6220RO ISOIR14"},
    {JIS_X0201, "JISX0201-1976 JIS_X0201 X0201 CSHALFWIDTHKATAKANA JISX02011976 JISX0201"},
    {JIS_X0208, "ISO-IR-87 JIS0208 JIS_C6226-1983 JIS_X0208 JIS_X0208-1983 JIS_X0208-1990 X0208 CSISO87JISX0208 ISOIR87 JISC6226-1983 JIS-C6226-1983 JIS_C62261983"},
    {JIS_X0212, "ISO-IR-159 JIS_X0212 JIS_X0212-1990 JIS_X0212.1990-0 X0212 CSISO159JISX02121990 ISOIR159"},
    {GB1988_80, "CN GB_1988-80 ISO-IR-57 ISO646-CN CSISO57GB1988 ISOIR57"},
    {GB2312_80, "CHINESE GB_2312-80 ISO-IR-58 CSISO58GB231280 ISOIR58 GB231280 GB2312-80"},
    {ISO_IR_165, "CN-GB-ISOIR165 ISO-IR-165 ISOIR165 CNGBIOSIR165"},
    {ISO_IR_149, "ISO-IR-149 KOREAN KSC_5601 KS_C_5601-1987 KS_C_5601-1989 CSKSC56011987 ISOIR149"},
    {EUC_JP, "EUC-JP EUCJP EXTENDED_UNIX_CODE_PACKED_FORMAT_FOR_JAPANESE CSEUCPKDFMTJAPANESE"},
    {SHIFT_JIS, "SHIFT-JIS MS_KANJI SHIFT_JIS SJIS CSSHIFTJIS SHIFTJIS"},
    {CP932, "CP932"},
    {ISO_2022_JP, "ISO-2022-JP CSISO2022JP ISO2022JP"},
    {ISO_2022_JP1, "ISO-2022-JP-1 ISO-2022-JP1 ISO-2022JP1 ISO2022-JP1 ISO2022JP1"},
    {ISO_2022_JP2, "ISO-2022-JP-2 CSISO2022JP2 ISO-2022-JP2 ISO-2022JP2 ISO2022-JP2 ISO2022JP2"},
    {GB2312, "CN-GB EUC-CN EUCCN GB2312 CSGB2312"},
    {CP936, "CP936 GBK"},
    {GB18030, "GB18030"},
    {ISO_2022_CN, "ISO-2022-CN CSISO2022CN ISO2022CN ISO-2022CN ISO2022-CN"},
    {ISO_2022_CNE, "ISO-2022-CN-EXT ISO2022CNEXT ISO-2022CNEXT ISO-2022-CNEXT ISO2022-CNEXT ISO2022-CN-EXT"},
    {HZ, "HZ HZ-GB-2312 HZGB2312"},
    {EUC_TW, "EUC-TW EUCTW CSEUCTW"},
    {BIG5, "BIG5 BIG-5 BIG-FIVE BIGFIVE CN-BIG5 CSBIG5 CNBIG5"},
    {CP950, "CP950"},
    {BIG5_HKSCS, "BIG5-HKSCS BIG5HKSCS BIG5HKSCS"},
    {EUC_KR, "EUC-KR EUCKR CSEUCKR EUCKR"},
    {CP949, "CP949 UHC"},
    {CP1361, "CP1361 JOHAB"},
    {ISO_2022_KR, "ISO-2022-KR CSISO2022KR ISO2022KR"},
    {ISO_8859_1, "437 CP437 IBM437 CSPC8CODEPAGE437"},
    {CP737, "CP737"},
    {CP775, "CP775 IBM775 CSPC775BALTIC"},
    {CP852, "852 CP852 IBM852 CSPCP852"},
    {CP853, "CP853"},
    {CP855, "855 CP855 IBM855 CSIBM855"},
    {CP857, "857 CP857 IBM857 CSIBM857"},
    {CP858, "CP858"},
    {CP860, "860 CP860 IBM860 CSIBM860"},
    {CP861, "861 CP-IS CP861 IBM861 CSIBM861 CPIS"},
    {CP863, "863 CP863 IBM863 CSIBM863"},
    {CP864, "CP864 IBM864 CSIBM864"},
    {CP865, "865 CP865 IBM865 CSIBM865"},
    {CP869, "869 CP-GR CP869 IBM869 CSIBM869 CPGR"},
    {CP1125, "CP1125"},
};
// clang-format on

const TTransformTable Replace_None = {0};

// clang-format off
const TTransformTable Replace_Czech = {
  0x00E1, 'a', 0x010D, 'c', 0x010F, 'd', 0x010E, 'D', 0x00E9, 'e', 0x011B, 'e', 0x00ED, 'i',
  0x0148, 'n', 0x00F3, 'o', 0x0159, 'r', 0x0161, 's', 0x0165, 't', 0x00FA, 'u', 0x016F, 'u',
  0x00FD, 'y', 0x017E, 'z', 0x00C1, 'A', 0x010C, 'C', 0x00C9, 'E', 0x011A, 'E', 0x00CD, 'I',
  0x0147, 'N', 0x00D3, 'O', 0x0158, 'R', 0x0160, 'S', 0x0164, 'T', 0x00DA, 'U', 0x016E, 'U',
  0x00DD, 'Y', 0x017D, 'Z',
};
// clang-format on

namespace {

bool IsValidId(TMimeChar id) {
  return id >= 0 && id < MimeCharCount;
}

// --- names --------------------------------------------------------------------------------------

struct TNameIndex {
  // Every name of the table to the identifier of the first entry that holds it.
  std::unordered_map<std::string_view, TMimeChar> ByName;
  // Every identifier to the first name of its first entry (empty when no entry has it).
  std::array<std::string_view, MimeCharCount> FirstName;
};

const TNameIndex& NameIndex() {
  static const TNameIndex Index = [] {
    TNameIndex result;
    for (const TIconvEntry& entry : IconvArr) {
      std::string_view names = entry.CharName;
      bool first = true;
      while (!names.empty()) {
        const size_t blank = names.find(' ');
        const std::string_view name = names.substr(0, blank);
        names = blank == std::string_view::npos ? std::string_view() : names.substr(blank + 1);
        if (first && result.FirstName[entry.CharSet].empty())
          result.FirstName[entry.CharSet] = name;
        first = false;
        result.ByName.emplace(name, entry.CharSet); // keeps the first entry's identifier
      }
    }
    return result;
  }();
  return Index;
}

// --- code page tables ---------------------------------------------------------------------------

// The first identifiers, ISO_8859_1 to CP852, are those with a table of their own, in the order
// of CodePages.
constexpr int TableCount = CP852 + 1;
static_assert(TableCount == 25);

// The table of an identifier, as an index into CodePages; 0 (ISO 8859-1) for identifiers
// without a table of their own.
int TableIndex(TMimeChar id) {
  return id >= 0 && id < TableCount ? static_cast<int>(id) : 0;
}

const TCodePageTable* const CodePages[TableCount] = {
    &CharISO_8859_1,  &CharISO_8859_2,  &CharISO_8859_3,  &CharISO_8859_4, &CharISO_8859_5,
    &CharISO_8859_6,  &CharISO_8859_7,  &CharISO_8859_8,  &CharISO_8859_9, &CharISO_8859_10,
    &CharISO_8859_13, &CharISO_8859_14, &CharISO_8859_15, &CharCP_1250,    &CharCP_1251,
    &CharCP_1252,     &CharCP_1253,     &CharCP_1254,     &CharCP_1255,    &CharCP_1256,
    &CharCP_1257,     &CharCP_1258,     &CharKOI8_R,      &CharCP_895,     &CharCP_852,
};

// Unicode value to byte for one code page: values below 128 are their own byte, 0 marks a value
// the code page lacks (U+0000 aside). Where several bytes carry the same value (U+FFFD at
// undefined positions) the lowest wins, as a scan of the table from 0x80 upwards finds it.
using TReverseCodePage = std::array<uint8_t, 65536>;

const TReverseCodePage& ReverseCodePage(int table) {
  static std::once_flag Once[TableCount];
  static std::unique_ptr<TReverseCodePage> Reverse[TableCount];
  std::call_once(Once[table], [table] {
    auto reverse = std::make_unique<TReverseCodePage>();
    reverse->fill(0);
    for (int value = 0; value < 0x80; ++value)
      (*reverse)[value] = static_cast<uint8_t>(value);
    const TCodePageTable& forward = *CodePages[table];
    for (int byte = 0xFF; byte >= 0x80; --byte)
      (*reverse)[forward[byte - 0x80]] = static_cast<uint8_t>(byte);
    Reverse[table] = std::move(reverse);
  });
  return *Reverse[table];
}

// --- units --------------------------------------------------------------------------------------

int UnitSize(TMimeChar id) {
  if (SetTwo.Contains(id)) return 2;
  if (SetFour.Contains(id)) return 4;
  return 1;
}

bool NoTransform(const TTransformTable& table) {
  return table.size() <= 1;
}

inline void PutUnit(char* out, uint32_t unit) {
  out[0] = static_cast<char>(unit >> 8);
  out[1] = static_cast<char>(unit);
}

inline uint16_t GetUnit(const char* in) {
  return static_cast<uint16_t>(static_cast<uint8_t>(in[0]) << 8 | static_cast<uint8_t>(in[1]));
}

// The byte order mark read in the wrong order switches the order and is dropped; read in the
// right order it is dropped. Marks are looked for only in units whose two high bytes are zero.
// Returns false when the unit is a mark.
inline bool TakeUnit(uint32_t unit, bool& littleEndian) {
  if (unit == 0xFFFE) {
    littleEndian = !littleEndian;
    return false;
  }
  return unit != 0xFEFF;
}

// --- built-in source readers (into UCS-2BE) ------------------------------------------------------

// Units of 2 or 4 bytes, big- or little-endian; a short last unit is read with zero bytes
// for the missing ones.
std::string ReadWideUnits(std::string_view value, int size, bool littleEndian) {
  const size_t units = (value.size() + size - 1) / size;
  std::string pivot(units * 2, '\0');
  char* out = pivot.data();
  for (size_t index = 0; index < value.size(); index += size) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    std::memcpy(bytes, value.data() + index, std::min<size_t>(size, value.size() - index));
    uint32_t unit = 0;
    for (int k = 0; k < size; ++k) {
      const int shift = littleEndian ? 8 * k : 8 * (size - 1 - k);
      unit |= static_cast<uint32_t>(bytes[k]) << shift;
    }
    if ((unit >> 16) == 0 && !TakeUnit(unit, littleEndian)) continue;
    PutUnit(out, unit);
    out += 2;
  }
  pivot.resize(static_cast<size_t>(out - pivot.data()));
  return pivot;
}

// The payload bits of each byte as the lead of a character.
constexpr std::array<uint8_t, 256> MakeLeadMasks() {
  std::array<uint8_t, 256> masks{};
  for (int byte = 0; byte < 256; ++byte) {
    if (byte < 0x80)
      masks[byte] = 0x7F;
    else if (byte >= 0xC0 && byte < 0xE0)
      masks[byte] = 0x1F;
    else if (byte >= 0xE0 && byte < 0xF0)
      masks[byte] = 0x0F;
    else if (byte >= 0xF0 && byte < 0xF8)
      masks[byte] = 0x07;
    else if (byte >= 0xF8 && byte < 0xFC)
      masks[byte] = 0x03;
    else if (byte >= 0xFC && byte < 0xFE)
      masks[byte] = 0x01;
  }
  return masks;
}
constexpr std::array<uint8_t, 256> LeadMasks = MakeLeadMasks();

// UTF-8 decoded without checks: a byte below 0x80 is a character; any other byte leads one
// with the payload bits of its pattern (none for a continuation byte, 0xFE and 0xFF), and every
// continuation byte that follows appends its six bits, however many there are. No overlong or
// truncated form is rejected. The sink takes runs of eight ASCII bytes (Ascii8), and the other
// characters' 32-bit values (Unit); it returns false from Ascii8Allowed to have every
// character passed to Unit.
template <typename TSink>
void DecodeUTF8Codes(std::string_view value, TSink& sink) {
  auto in = reinterpret_cast<const uint8_t*>(value.data());
  const size_t size = value.size();
  size_t index = 0;
  while (index < size) {
    const uint8_t lead = in[index];
    if (lead < 0x80 && index + 8 <= size && sink.Ascii8Allowed()) {
      uint64_t word;
      std::memcpy(&word, in + index, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        sink.Ascii8(in + index);
        index += 8;
        continue;
      }
    }
    ++index;
    uint32_t code = lead & LeadMasks[lead];
    if (lead >= 0x80) {
      while (index < size && (in[index] & 0xC0) == 0x80)
        code = code << 6 | (in[index++] & 0x3F);
    }
    sink.Unit(code);
  }
}

// UTF-8 read as UTF8toUCS4 reads it and then taken as 4-byte big-endian units with their marks,
// without building the UCS-4 text in between. The unit sink takes runs of eight ASCII bytes
// (Ascii8) and single 16-bit units (Unit).
template <typename TUnitSink>
void DecodeUTF8(std::string_view value, TUnitSink& units) {
  struct TMarkSink {
    TUnitSink& Units;
    bool LittleEndian = false;
    // Once switched to little-endian, ASCII no longer reads as itself.
    bool Ascii8Allowed() const { return !LittleEndian; }
    void Ascii8(const uint8_t* in) { Units.Ascii8(in); }
    void Unit(uint32_t code) {
      if (LittleEndian) code = __builtin_bswap32(code);
      if ((code >> 16) == 0 && !TakeUnit(code, LittleEndian)) return;
      Units.Unit(static_cast<uint16_t>(code));
    }
  };
  TMarkSink sink{units};
  DecodeUTF8Codes(value, sink);
}

// Writes units as UCS-2BE.
struct TPivotSink {
  char* Out;
  void Ascii8(const uint8_t* in) {
    for (int k = 0; k < 8; ++k) {
      Out[2 * k] = 0;
      Out[2 * k + 1] = static_cast<char>(in[k]);
    }
    Out += 16;
  }
  void Unit(uint16_t unit) {
    PutUnit(Out, unit);
    Out += 2;
  }
};

std::string ReadUTF8(std::string_view value) {
  std::string pivot(value.size() * 2, '\0');
  TPivotSink sink{pivot.data()};
  DecodeUTF8(value, sink);
  pivot.resize(static_cast<size_t>(sink.Out - pivot.data()));
  return pivot;
}

std::string ReadSingleByte(std::string_view value, const TCodePageTable& table) {
  std::array<char, 512> units; // each byte's unit, big-endian
  for (int byte = 0; byte < 256; ++byte)
    PutUnit(&units[2 * byte], byte < 0x80 ? byte : table[byte - 0x80]);
  std::string pivot(value.size() * 2, '\0');
  char* out = pivot.data();
  for (unsigned char byte : value) {
    std::memcpy(out, &units[2 * byte], 2);
    out += 2;
  }
  return pivot;
}

// --- built-in target writers (from UCS-2BE) ------------------------------------------------------

// Four big-endian units loaded as one word: the bits that are zero in four ASCII units.
constexpr uint64_t AsciiUnitsMask =
    std::endian::native == std::endian::little ? 0x80FF80FF80FF80FFull : 0xFF80FF80FF80FF80ull;

// A 16-bit value is at most three bytes of UTF-8; surrogates are written like any other value.
std::string WriteUTF8(std::string_view pivot) {
  const size_t units = pivot.size() / 2;
  const char* in = pivot.data();
  size_t length = 0;
  for (size_t k = 0; k < units; ++k) {
    const uint16_t unit = GetUnit(in + 2 * k);
    length += 1 + (unit >= 0x80) + (unit >= 0x800);
  }
  std::string result(length, '\0');
  char* out = result.data();
  size_t k = 0;
  while (k < units) {
    // Four ASCII units at a time: all high bytes zero, no low byte above 127.
    while (k + 4 <= units) {
      uint64_t word;
      std::memcpy(&word, in + 2 * k, 8);
      if (word & AsciiUnitsMask) break;
      out[0] = in[2 * k + 1];
      out[1] = in[2 * k + 3];
      out[2] = in[2 * k + 5];
      out[3] = in[2 * k + 7];
      out += 4;
      k += 4;
    }
    if (k >= units) break;
    const uint16_t unit = GetUnit(in + 2 * k);
    ++k;
    if (unit < 0x80) {
      *out++ = static_cast<char>(unit);
    } else if (unit < 0x800) {
      out[0] = static_cast<char>(0xC0 | unit >> 6);
      out[1] = static_cast<char>(0x80 | (unit & 0x3F));
      out += 2;
    } else {
      out[0] = static_cast<char>(0xE0 | unit >> 12);
      out[1] = static_cast<char>(0x80 | (unit >> 6 & 0x3F));
      out[2] = static_cast<char>(0x80 | (unit & 0x3F));
      out += 3;
    }
  }
  return result;
}

// Writes units as bytes of a code page: '_' for what it lacks when transliterating, nothing
// otherwise.
struct TSingleByteSink {
  char* Out;
  const TReverseCodePage& Reverse;
  bool Translit;
  void Ascii8(const uint8_t* in) {
    std::memcpy(Out, in, 8);
    Out += 8;
  }
  void Unit(uint16_t unit) {
    const uint8_t byte = Reverse[unit];
    if (byte || unit == 0)
      *Out++ = static_cast<char>(byte);
    else if (Translit)
      *Out++ = '_';
  }
};

std::string WriteSingleByte(std::string_view pivot, TMimeChar target, bool translit) {
  const size_t units = pivot.size() / 2;
  std::string result(units, '\0');
  TSingleByteSink sink{result.data(), ReverseCodePage(TableIndex(target)), translit};
  for (size_t k = 0; k < units; ++k)
    sink.Unit(GetUnit(pivot.data() + 2 * k));
  result.resize(static_cast<size_t>(sink.Out - result.data()));
  return result;
}

// --- built-in conversions without the pivot ------------------------------------------------------
// They give the same bytes as the reader and writer above joined by the pivot.

// A code page straight to UTF-8: each byte's sequence is copied from a table.
std::string SingleByteToUTF8(std::string_view value, const TCodePageTable& table) {
  std::array<std::array<char, 4>, 256> sequences{};
  std::array<uint8_t, 256> lengths{};
  for (int byte = 0; byte < 256; ++byte) {
    const uint16_t unit = byte < 0x80 ? static_cast<uint16_t>(byte) : table[byte - 0x80];
    const std::string utf8 =
        WriteUTF8(std::string{static_cast<char>(unit >> 8), static_cast<char>(unit & 0xFF)});
    std::memcpy(sequences[byte].data(), utf8.data(), utf8.size());
    lengths[byte] = static_cast<uint8_t>(utf8.size());
  }
  auto in = reinterpret_cast<const uint8_t*>(value.data());
  size_t length = 0;
  for (size_t index = 0; index < value.size(); ++index)
    length += lengths[in[index]];
  // Every byte stores four bytes and advances by its sequence's length: three bytes of slack.
  std::string result(length + 3, '\0');
  char* out = result.data();
  for (size_t index = 0; index < value.size(); ++index) {
    std::memcpy(out, sequences[in[index]].data(), 4);
    out += lengths[in[index]];
  }
  result.resize(length);
  return result;
}

std::string UTF8ToSingleByte(std::string_view value, TMimeChar target, bool translit) {
  std::string result(value.size(), '\0');
  TSingleByteSink sink{result.data(), ReverseCodePage(TableIndex(target)), translit};
  DecodeUTF8(value, sink);
  result.resize(static_cast<size_t>(sink.Out - result.data()));
  return result;
}

// One code page to another, byte by byte.
std::string SingleByteToSingleByte(std::string_view value, const TCodePageTable& table,
                                   TMimeChar target, bool translit) {
  const TReverseCodePage& reverse = ReverseCodePage(TableIndex(target));
  std::array<int16_t, 256> map; // -1: dropped
  for (int byte = 0; byte < 256; ++byte) {
    const uint16_t unit = byte < 0x80 ? static_cast<uint16_t>(byte) : table[byte - 0x80];
    const uint8_t mapped = reverse[unit];
    map[byte] = mapped || unit == 0 ? mapped : translit ? '_' : -1;
  }
  std::string result(value.size(), '\0');
  char* out = result.data();
  for (unsigned char byte : value) {
    *out = static_cast<char>(map[byte]);
    out += map[byte] >= 0;
  }
  result.resize(static_cast<size_t>(out - result.data()));
  return result;
}

bool IsSingleByte(TMimeChar id) {
  return UnitSize(id) == 1;
}

// UCS-2BE to units of 2 or 4 bytes, big- or little-endian, high bytes zero.
std::string WriteWideUnits(std::string_view pivot, int size, bool littleEndian) {
  const size_t units = pivot.size() / 2;
  std::string result(units * size, '\0');
  for (size_t k = 0; k < units; ++k) {
    const char high = pivot[2 * k], low = pivot[2 * k + 1];
    char* out = result.data() + k * size;
    if (littleEndian) {
      out[0] = low;
      out[1] = high;
    } else {
      out[size - 2] = high;
      out[size - 1] = low;
    }
  }
  return result;
}

// The built-in target writer: single-byte code pages through their tables ('_' for what the
// code page lacks when transliterating), UCS-2 and UCS-4 as units, UTF-7 and UTF-8 through the
// algorithmic converters.
std::string BuiltInFromUcs(std::string_view pivot, TMimeChar target, bool translit) {
  switch (target) {
  case UTF_8:
    return WriteUTF8(pivot);
  case UTF_7:
    return UCS2toUTF7(pivot, false);
  case UTF_7mod:
    return UCS2toUTF7(pivot, true);
  default:
    break;
  }
  const int size = UnitSize(target);
  if (size == 1) return WriteSingleByte(pivot, target, translit);
  return WriteWideUnits(pivot, size, SetLE.Contains(target));
}

bool HasSurrogate(std::string_view pivot) {
  for (size_t k = 0; k + 1 < pivot.size(); k += 2)
    if ((static_cast<uint8_t>(pivot[k]) & 0xF8) == 0xD8) return true;
  return false;
}

// The library half from the pivot to the target. For UTF-8 the built-in writer gives the same
// bytes as the library for every unit that is not a surrogate (which UCS-2 excludes and the
// library skips), and it does so several times faster.
std::string LibraryFromUcs(TIconvHandle cd, std::string pivot, TMimeChar target) {
  std::string result;
  if (target == UTF_8 && !HasSurrogate(pivot)) return WriteUTF8(pivot);
  if (target == UTF_7) {
    // A trailing '-' makes the encoder close a Base64 run; the '-' itself is then removed.
    pivot.append("\0-", 2);
    IconvConvert(cd, pivot, result);
    if (!result.empty()) result.pop_back();
    return result;
  }
  IconvConvert(cd, pivot, result);
  return result;
}

// The name to try when the conversion library does not know the first name of an identifier.
// The C library spells a few Macintosh sets differently, and it knows "ISO-IR-149" only as the
// bare KS C 5601 set, while mail labelled ks_c_5601-1987 is written in Windows code page 949
// (a superset of EUC-KR): read through the bare set it would come out as Latin-1 mojibake.
const char* LibraryAlias(TMimeChar id) {
  switch (id) {
  case ISO_IR_149:
    return "CP949";
  case MACCE:
    return "MAC-CENTRALEUROPE";
  case MACICE:
    return "MAC-IS";
  case MACUK:
    return "MAC-UK";
  default:
    return nullptr;
  }
}

// Opens the library for a conversion to or from `id`, under its own name and else its alias;
// `toSide` tells which side of the conversion `id` is on.
TIconvHandle OpenLibrary(TMimeChar id, bool toSide, bool translit) {
  auto open = [&](const std::string& name) {
    if (!toSide) return IconvOpenIgnore("UCS-2BE", name);
    return translit ? IconvOpenTranslit(name, "UCS-2BE") : IconvOpenIgnore(name, "UCS-2BE");
  };
  TIconvHandle cd = open(GetIDFromCP(id));
  if (cd == IconvInvalid) {
    if (const char* alias = LibraryAlias(id)) cd = open(alias);
  }
  return cd;
}

bool IsBase64Char(uint8_t c, bool modified) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == (modified ? ',' : '/');
}

} // namespace

// --- names --------------------------------------------------------------------------------------

TMimeChar GetCurCP() {
  return UTF_8;
}

TMimeChar GetCurOEMCP() {
  return UTF_8;
}

bool FindIconvID(std::string_view value, std::string_view charName) {
  while (true) {
    const size_t blank = charName.find(' ');
    if (charName.substr(0, blank) == value) return true;
    if (blank == std::string_view::npos) return false;
    charName.remove_prefix(blank + 1);
  }
}

TMimeChar GetCPFromIconvID(std::string_view value) {
  const auto& byName = NameIndex().ByName;
  const auto found = byName.find(value);
  return found == byName.end() ? ISO_8859_1 : found->second;
}

std::string GetIconvIDFromCP(TMimeChar value) {
  if (!IsValidId(value)) return "ISO-8859-1";
  const std::string_view name = NameIndex().FirstName[value];
  return name.empty() ? "ISO-8859-1" : std::string(name);
}

TMimeChar GetCPFromID(std::string_view value) {
  std::string name(value);
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (name.find("KAMENICKY") != std::string::npos || name.find("895") != std::string::npos)
    return CP895;
  if (name.find("MUTF-7") != std::string::npos) return UTF_7mod;
  return GetCPFromIconvID(name);
}

std::string GetIDFromCP(TMimeChar value) {
  if (value == CP895) return "CP-895";
  if (value == UTF_7mod) return "mUTF-7";
  return GetIconvIDFromCP(value);
}

// --- tables -------------------------------------------------------------------------------------

const TCodePageTable& GetArray(TMimeChar value) {
  return *CodePages[TableIndex(value)];
}

// --- conversion ---------------------------------------------------------------------------------

bool CharsetConversionKeeps(std::string_view value, TMimeChar charFrom, TMimeChar charTo) {
  if (!IsValidId(charFrom)) charFrom = ISO_8859_1;
  if (!IsValidId(charTo)) charTo = ISO_8859_1;
  // Same set: the text is returned as it is, unchecked.
  if (charFrom == charTo) return true;
  // US-ASCII is read as ISO-8859-1, whose lower half is ASCII, as is UTF-8's: 7-bit text, most
  // mail text, is the same in both and is returned as it is, without the library's round
  // through its UCS-2 pivot, which takes twice the text's size.
  return charFrom == ISO_8859_1 && charTo == UTF_8 &&
         std::all_of(value.begin(), value.end(),
                     [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; });
}

std::string CharsetConversion(std::string_view value, TMimeChar charFrom, TMimeChar charTo) {
  return CharsetConversionEx(value, charFrom, charTo, Replace_None);
}

std::string CharsetConversionEx(std::string_view value, TMimeChar charFrom, TMimeChar charTo,
                                const TTransformTable& transformTable) {
  return CharsetConversionTrans(value, charFrom, charTo, transformTable, true);
}

std::string CharsetConversionTrans(std::string_view value, TMimeChar charFrom, TMimeChar charTo,
                                   const TTransformTable& transformTable, bool translit) {
  if (!InitIconvInterface()) DisableIconv = true;
  if (!IsValidId(charFrom)) charFrom = ISO_8859_1;
  if (!IsValidId(charTo)) charTo = ISO_8859_1;
  if (NoTransform(transformTable) && CharsetConversionKeeps(value, charFrom, charTo))
    return std::string(value);
  const bool useLibrary = !DisableIconv;
  const bool transform = !NoTransform(transformTable);

  if (!useLibrary && !transform) {
    // The built-in converters joined without the pivot in between, for the common pairs.
    const bool singleFrom = IsSingleByte(charFrom), singleTo = IsSingleByte(charTo);
    if (singleFrom && charTo == UTF_8) return SingleByteToUTF8(value, GetArray(charFrom));
    if (charFrom == UTF_8 && singleTo) return UTF8ToSingleByte(value, charTo, translit);
    if (singleFrom && singleTo)
      return SingleByteToSingleByte(value, GetArray(charFrom), charTo, translit);
  }

  std::string pivot;
  bool converted = false;
  if (useLibrary) {
    TIconvHandle cd = OpenLibrary(charFrom, false, translit);
    if (cd != IconvInvalid) {
      IconvConvert(cd, value, pivot);
      converted = true;
    }
    IconvClose(cd);
  }
  if (!converted) pivot = InternalToUcs(value, charFrom);

  if (transform) {
    for (size_t k = 0; k + 1 < pivot.size(); k += 2)
      PutUnit(&pivot[k], ReplaceUnicode(GetUnit(&pivot[k]), transformTable));
  }

  if (useLibrary) {
    TIconvHandle cd = OpenLibrary(charTo, true, translit);
    if (cd != IconvInvalid) {
      std::string result;
      if (transform && charTo == UTF_7) {
        // Character by character, each with its own closing '-'.
        for (size_t k = 0; k + 1 < pivot.size(); k += 2)
          result += LibraryFromUcs(cd, pivot.substr(k, 2), charTo);
      } else {
        result = LibraryFromUcs(cd, std::move(pivot), charTo);
      }
      IconvClose(cd);
      return result;
    }
  }
  return BuiltInFromUcs(pivot, charTo, translit);
}

std::string InternalToUcs(std::string_view value, TMimeChar charFrom) {
  if (!IsValidId(charFrom)) charFrom = ISO_8859_1;
  switch (charFrom) {
  case UTF_8:
    return ReadUTF8(value);
  case UTF_7:
    return ReadWideUnits(UTF7toUCS2(value, false), 2, false);
  case UTF_7mod:
    return ReadWideUnits(UTF7toUCS2(value, true), 2, false);
  default:
    break;
  }
  const int size = UnitSize(charFrom);
  if (size == 1) return ReadSingleByte(value, GetArray(charFrom));
  return ReadWideUnits(value, size, SetLE.Contains(charFrom));
}

// --- algorithmic converters ---------------------------------------------------------------------

std::string UTF8toUCS4(std::string_view value) {
  // Each character becomes four bytes, big-endian, with no mark handling.
  struct TUcs4Sink {
    char* Out;
    bool Ascii8Allowed() const { return true; }
    void Ascii8(const uint8_t* in) {
      for (int k = 0; k < 8; ++k)
        Unit(in[k]);
    }
    void Unit(uint32_t code) {
      Out[0] = static_cast<char>(code >> 24);
      Out[1] = static_cast<char>(code >> 16);
      Out[2] = static_cast<char>(code >> 8);
      Out[3] = static_cast<char>(code);
      Out += 4;
    }
  };
  std::string result(value.size() * 4, '\0');
  TUcs4Sink sink{result.data()};
  DecodeUTF8Codes(value, sink);
  result.resize(static_cast<size_t>(sink.Out - result.data()));
  return result;
}

std::string UCS4toUTF8(std::string_view value) {
  std::string result(value.size() / 4 * 6, '\0');
  char* out = result.data();
  auto in = reinterpret_cast<const uint8_t*>(value.data());
  for (size_t index = 0; index + 4 <= value.size(); index += 4) {
    const uint32_t code = static_cast<uint32_t>(in[index]) << 24 |
                          static_cast<uint32_t>(in[index + 1]) << 16 |
                          static_cast<uint32_t>(in[index + 2]) << 8 | in[index + 3];
    if (code < 0x80) {
      *out++ = static_cast<char>(code);
      continue;
    }
    // The fewest continuation bytes that hold the value: n of them and the lead carry 5n + 6
    // bits. Six bytes hold 31 bits; a 32nd is lost.
    const int bits = 32 - __builtin_clz(code);
    const int continuation = std::min((bits - 2) / 5, 5);
    static constexpr uint8_t Leads[6] = {0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    const uint32_t leadMask = (1u << (6 - continuation)) - 1;
    *out++ = static_cast<char>(Leads[continuation] | ((code >> (6 * continuation)) & leadMask));
    for (int k = continuation - 1; k >= 0; --k)
      *out++ = static_cast<char>(0x80 | ((code >> (6 * k)) & 0x3F));
  }
  result.resize(static_cast<size_t>(out - result.data()));
  return result;
}

// RFC 2152 (shift '+', Base64) or the mailbox names of RFC 3501 section 5.1.3 (shift '&',
// Base64 with ',' for '/').
std::string UTF7toUCS2(std::string_view value, bool modified) {
  const char shift = modified ? '&' : '+';
  // Every byte gives at most one unit: a literal one, or a part of a run that decodes to fewer.
  std::string result(value.size() * 2, '\0');
  char* out = result.data();
  auto literal = [&out](char c) {
    out[0] = 0;
    out[1] = c;
    out += 2;
  };
  size_t index = 0;
  while (index < value.size()) {
    const char c = value[index++];
    if (c != shift) {
      literal(c);
      continue;
    }
    const size_t start = index;
    while (index < value.size() && IsBase64Char(static_cast<uint8_t>(value[index]), modified))
      ++index;
    const std::string_view run = value.substr(start, index - start);
    if (index < value.size() && value[index] == '-') ++index; // the run's end mark is consumed
    if (run.empty()) {
      literal(shift);
      continue;
    }
    const std::string decoded = modified ? DecodeBase64mod(run) : DecodeBase64(run);
    if (decoded.size() % 2 == 0) {
      std::memcpy(out, decoded.data(), decoded.size());
      out += decoded.size();
    } else {
      // Not whole 16-bit units: the shift and the run stay as they were written.
      literal(shift);
      for (char r : run)
        literal(r);
    }
  }
  result.resize(static_cast<size_t>(out - result.data()));
  return result;
}

std::string UCS2toUTF7(std::string_view value, bool modified) {
  const char shift = modified ? '&' : '+';
  const size_t units = value.size() / 2;
  // At most five bytes a unit: a lone unit of a run is shift, three digits and '-'.
  std::string result(units * 5, '\0');
  char* out = result.data();
  size_t k = 0;
  while (k < units) {
    const uint16_t unit = GetUnit(value.data() + 2 * k);
    if (unit < 0x80) {
      *out++ = static_cast<char>(unit);
      if (unit == static_cast<uint8_t>(shift)) *out++ = '-';
      ++k;
      continue;
    }
    size_t end = k + 1;
    while (end < units && GetUnit(value.data() + 2 * end) >= 0x80)
      ++end;
    const std::string encoded = modified ? EncodeBase64mod(value.substr(2 * k, 2 * (end - k)))
                                         : EncodeBase64(value.substr(2 * k, 2 * (end - k)));
    const size_t digits = std::min(encoded.find('='), encoded.size());
    *out++ = shift;
    std::memcpy(out, encoded.data(), digits);
    out += digits;
    *out++ = '-';
    k = end;
  }
  result.resize(static_cast<size_t>(out - result.data()));
  return result;
}

// --- units and helpers --------------------------------------------------------------------------

void ReadMulti(std::string_view value, size_t& index, int multi, bool littleEndian, uint8_t& b1,
               uint8_t& b2, uint8_t& b3, uint8_t& b4) {
  uint8_t bytes[4] = {0, 0, 0, 0};
  if (multi != 2 && multi != 4) multi = 1;
  for (int k = 0; k < multi; ++k) {
    if (index < value.size() && k < static_cast<int>(value.size() - index))
      bytes[k] = static_cast<uint8_t>(value[index + k]);
  }
  index += static_cast<size_t>(multi);
  uint8_t ordered[4] = {0, 0, 0, 0}; // lowest first
  for (int k = 0; k < multi; ++k)
    ordered[k] = littleEndian ? bytes[k] : bytes[multi - 1 - k];
  b1 = ordered[0];
  b2 = ordered[1];
  b3 = ordered[2];
  b4 = ordered[3];
}

std::string WriteMulti(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, int multi,
                       bool littleEndian) {
  if (multi != 2 && multi != 4) multi = 1;
  const uint8_t ordered[4] = {b1, b2, b3, b4};
  std::string result(static_cast<size_t>(multi), '\0');
  for (int k = 0; k < multi; ++k)
    result[k] = static_cast<char>(littleEndian ? ordered[k] : ordered[multi - 1 - k]);
  return result;
}

uint16_t ReplaceUnicode(uint16_t value, const TTransformTable& transformTable) {
  for (size_t k = 0; k + 1 < transformTable.size(); k += 2)
    if (transformTable[k] == value) return transformTable[k + 1];
  return value;
}

bool NeedCharsetConversion(std::string_view value) {
  for (unsigned char c : value)
    if (c == 0 || c > 127) return true;
  return false;
}

TMimeChar IdealCharsetCoding(std::string_view value, TMimeChar charFrom,
                             const TMimeSetChar& charTo) {
  TMimeChar best = ISO_8859_1;
  size_t bestLength = 0;
  const std::string_view sample = value.substr(0, 1024);
  for (int id = 0; id < MimeCharCount; ++id) {
    const auto candidate = static_cast<TMimeChar>(id);
    if (!charTo.Contains(candidate)) continue;
    const std::string there =
        CharsetConversionTrans(sample, charFrom, candidate, Replace_None, false);
    const std::string back =
        CharsetConversionTrans(there, candidate, charFrom, Replace_None, false);
    if (back == sample) return candidate;
    if (back.size() > bestLength) {
      best = candidate;
      bestLength = back.size();
    }
  }
  return best;
}

std::string GetBOM(TMimeChar value) {
  switch (value) {
  case UCS_2:
    return std::string("\xFE\xFF", 2);
  case UCS_4:
    return std::string("\x00\x00\xFE\xFF", 4);
  case UTF_8:
    return std::string("\xEF\xBB\xBF", 3);
  case UCS_2LE:
    return std::string("\xFF\xFE", 2);
  case UCS_4LE:
    return std::string("\xFF\xFE\x00\x00", 4);
  default:
    return std::string();
  }
}

std::u16string StringToWide(std::string_view value) {
  std::u16string result(value.size() / 2, u'\0');
  for (size_t k = 0; k < result.size(); ++k)
    result[k] = static_cast<char16_t>(GetUnit(value.data() + 2 * k));
  return result;
}

std::string WideToString(std::u16string_view value) {
  std::string result(value.size() * 2, '\0');
  for (size_t k = 0; k < value.size(); ++k)
    PutUnit(&result[2 * k], value[k]);
  return result;
}

} // namespace netloom
