#include "net/codec/transfer_codec.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace netloom {
namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

// The value of a hex digit of either case, or -1.
constexpr std::array<int8_t, 256> MakeHexValues() {
  std::array<int8_t, 256> Result{};
  for (auto& Entry : Result)
    Entry = -1;
  for (int Digit = 0; Digit < 10; ++Digit)
    Result['0' + Digit] = static_cast<int8_t>(Digit);
  for (int Digit = 0; Digit < 6; ++Digit) {
    Result['A' + Digit] = static_cast<int8_t>(10 + Digit);
    Result['a' + Digit] = static_cast<int8_t>(10 + Digit);
  }
  return Result;
}
constexpr std::array<int8_t, 256> HexValues = MakeHexValues();

constexpr bool LittleEndian = std::endian::native == std::endian::little;

uint64_t LoadBigEndian64(const unsigned char* Source) {
  uint64_t Word;
  std::memcpy(&Word, Source, sizeof Word);
  if constexpr (LittleEndian) Word = __builtin_bswap64(Word);
  return Word;
}

// --- escape codecs
// --------------------------------------------------------------------------------

template <typename TIsEscaped>
std::string EncodeEscapes(std::string_view Value, char Delimiter, TIsEscaped IsEscaped) {
  auto In = reinterpret_cast<const unsigned char*>(Value.data());
  // Counting first lets the result be sized exactly, so no slack is written and trimmed.
  size_t Escapes = 0;
  for (size_t Index = 0; Index < Value.size(); ++Index)
    Escapes += IsEscaped(In[Index]);
  std::string Result(Value.size() + 2 * Escapes, '\0');
  char* Out = Result.data();
  for (size_t Index = 0; Index < Value.size(); ++Index) {
    unsigned char Byte = In[Index];
    if (IsEscaped(Byte)) {
      Out[0] = Delimiter;
      Out[1] = HexDigits[Byte >> 4];
      Out[2] = HexDigits[Byte & 15];
      Out += 3;
    } else {
      *Out++ = static_cast<char>(Byte);
    }
  }
  return Result;
}

// --- group codecs
// ---------------------------------------------------------------------------------

// Maps a byte to its position in an alphabet (0-64), or to NotADigit.
using TDigitMap = std::array<uint8_t, 256>;
constexpr uint8_t NotADigit = 0xFF;

// Only the 64 digits and the pad count; later duplicates of a character do not move it.
constexpr TDigitMap MakeDigitMap(std::string_view Alphabet) {
  TDigitMap Result{};
  for (auto& Entry : Result)
    Entry = NotADigit;
  for (size_t Position = 0; Position < 65 && Position < Alphabet.size(); ++Position) {
    auto Byte = static_cast<unsigned char>(Alphabet[Position]);
    if (Result[Byte] == NotADigit) Result[Byte] = static_cast<uint8_t>(Position);
  }
  return Result;
}

constexpr TDigitMap Base64modDigits = MakeDigitMap(Base64modAlphabet);
constexpr TDigitMap UUDigits = MakeDigitMap(UUAlphabet);
constexpr TDigitMap XXDigits = MakeDigitMap(XXAlphabet);

// The strict group decoder over the first Length characters of Value, where positions past the
// end of Value read as blanks and positions past Length read as 64. A character outside the
// alphabet counts as 0, the pad (position 64) as 64; 64 adds no bits to a byte.
std::string DecodeGroups(std::string_view Value, size_t Length, const TDigitMap& Digits) {
  auto DigitAt = [&](size_t Index) -> unsigned {
    if (Index >= Length) return 64;
    unsigned char Byte = Index < Value.size() ? static_cast<unsigned char>(Value[Index]) : ' ';
    uint8_t Digit = Digits[Byte];
    return Digit == NotADigit ? 0 : Digit;
  };
  std::string Result;
  Result.reserve((Length + 3) / 4 * 3);
  for (size_t Index = 0; Index < Length; Index += 4) {
    unsigned D0 = DigitAt(Index), D1 = DigitAt(Index + 1), D2 = DigitAt(Index + 2),
             D3 = DigitAt(Index + 3);
    Result.push_back(static_cast<char>(((D0 << 2) & 0xFC) | ((D1 >> 4) & 0x03)));
    if (D2 != 64) Result.push_back(static_cast<char>(((D1 << 4) & 0xF0) | ((D2 >> 2) & 0x0F)));
    if (D3 != 64) Result.push_back(static_cast<char>(((D2 << 6) & 0xC0) | (D3 & 0x3F)));
  }
  return Result;
}

// Two output characters for every 12 input bits: the encoder looks up two digits at a time.
using TPairTable = std::array<uint16_t, 4096>;

constexpr TPairTable MakePairTable(std::string_view Alphabet) {
  TPairTable Result{};
  for (unsigned Index = 0; Index < Result.size(); ++Index) {
    auto First = static_cast<unsigned char>(Alphabet[Index >> 6]);
    auto Second = static_cast<unsigned char>(Alphabet[Index & 63]);
    // Stored so that the first character lands at the lower address.
    Result[Index] = static_cast<uint16_t>(LittleEndian ? First | Second << 8 : First << 8 | Second);
  }
  return Result;
}

constexpr TPairTable Base64Pairs = MakePairTable(Base64Alphabet);
constexpr TPairTable Base64modPairs = MakePairTable(Base64modAlphabet);

void EncodeTail(const unsigned char* In, size_t Count, const char* Alphabet, bool Pad, char* Out) {
  unsigned Bits = In[0] << 16 | (Count > 1 ? In[1] << 8 : 0);
  Out[0] = Alphabet[Bits >> 18];
  Out[1] = Alphabet[(Bits >> 12) & 63];
  if (Count > 1)
    Out[2] = Alphabet[(Bits >> 6) & 63];
  else if (Pad)
    Out[2] = Alphabet[64];
  if (Pad) Out[3] = Alphabet[64];
}

// Encode3to4 with a 65-character alphabet and its pair table.
std::string EncodeWithPairs(std::string_view Value, std::string_view Alphabet,
                            const TPairTable& Pairs) {
  size_t Size = Value.size();
  std::string Result((Size + 2) / 3 * 4, '\0');
  auto In = reinterpret_cast<const unsigned char*>(Value.data());
  char* Out = Result.data();
  size_t Index = 0;
  if constexpr (LittleEndian) {
    // Six input bytes give eight digits per 64-bit load; the load reads two bytes ahead, so the
    // loop stops while eight bytes remain.
    for (; Size - Index >= 14; Index += 12, Out += 16) {
      uint64_t A = LoadBigEndian64(In + Index), B = LoadBigEndian64(In + Index + 6);
      uint64_t First = uint64_t{Pairs[A >> 52]} | uint64_t{Pairs[(A >> 40) & 0xFFF]} << 16 |
                       uint64_t{Pairs[(A >> 28) & 0xFFF]} << 32 |
                       uint64_t{Pairs[(A >> 16) & 0xFFF]} << 48;
      uint64_t Second = uint64_t{Pairs[B >> 52]} | uint64_t{Pairs[(B >> 40) & 0xFFF]} << 16 |
                        uint64_t{Pairs[(B >> 28) & 0xFFF]} << 32 |
                        uint64_t{Pairs[(B >> 16) & 0xFFF]} << 48;
      std::memcpy(Out, &First, 8);
      std::memcpy(Out + 8, &Second, 8);
    }
  }
  for (; Size - Index >= 3; Index += 3, Out += 4) {
    unsigned Bits = In[Index] << 16 | In[Index + 1] << 8 | In[Index + 2];
    std::memcpy(Out, &Pairs[Bits >> 12], 2);
    std::memcpy(Out + 2, &Pairs[Bits & 0xFFF], 2);
  }
  if (Index < Size) EncodeTail(In + Index, Size - Index, Alphabet.data(), true, Out);
  return Result;
}

// Encode3to4 for any alphabet, one group at a time.
std::string EncodeGroups(std::string_view Value, std::string_view Alphabet) {
  bool Pad = Alphabet.size() > 64;
  size_t Size = Value.size();
  std::string Result(Pad ? (Size + 2) / 3 * 4 : Size / 3 * 4 + (Size % 3 == 0 ? 0 : Size % 3 + 1),
                     '\0');
  auto In = reinterpret_cast<const unsigned char*>(Value.data());
  char* Out = Result.data();
  size_t Index = 0;
  for (; Size - Index >= 3; Index += 3, Out += 4) {
    unsigned Bits = In[Index] << 16 | In[Index + 1] << 8 | In[Index + 2];
    Out[0] = Alphabet[Bits >> 18];
    Out[1] = Alphabet[(Bits >> 12) & 63];
    Out[2] = Alphabet[(Bits >> 6) & 63];
    Out[3] = Alphabet[Bits & 63];
  }
  if (Index < Size) EncodeTail(In + Index, Size - Index, Alphabet.data(), Pad, Out);
  return Result;
}

// Tables for the lenient decoder's fast path: four digits are looked up in four tables whose
// entries are already shifted into the three output bytes (in memory order), so that OR-ing them
// gives the group's bytes. A byte that is not a digit sets bit 24, which sends the group to the
// byte-by-byte path.
struct TQuadTables {
  std::array<uint32_t, 256> Digit[4];
};
constexpr uint32_t NotADigitFlag = 0x01000000;

constexpr TQuadTables MakeQuadTables(const TReverseTable& ReverseTable) {
  TQuadTables Result{};
  for (unsigned Byte = 0; Byte < 256; ++Byte) {
    unsigned Value = Byte >= 33 && Byte < 33 + ReverseTable.size() ? ReverseTable[Byte - 33] : 64;
    if (Value >= 64) {
      for (auto& Table : Result.Digit)
        Table[Byte] = NotADigitFlag;
      continue;
    }
    // Little-endian memory order: bits 0-7 are the first output byte.
    Result.Digit[0][Byte] = Value << 2;
    Result.Digit[1][Byte] = Value >> 4 | (Value & 0x0F) << 12;
    Result.Digit[2][Byte] = (Value >> 2) << 8 | (Value & 0x03) << 22;
    Result.Digit[3][Byte] = Value << 16;
  }
  return Result;
}

constexpr TQuadTables Base64Quads = MakeQuadTables(Base64ReverseTable);

uint32_t DecodeQuad(const TQuadTables& Tables, const unsigned char* In) {
  return Tables.Digit[0][In[0]] | Tables.Digit[1][In[1]] | Tables.Digit[2][In[2]] |
         Tables.Digit[3][In[3]];
}

// Where the lenient decoder stands between two pieces of its input: the digits of a group not
// yet complete.
struct TLenientState {
  uint32_t Pending = 0; // six bits per digit
  int PendingCount = 0;
};

// Decodes [In, End) into Out, which has room for (End - In) / 4 * 3 + 3 more bytes plus what
// the state's pending digits complete, and returns the new end of the output. Quads is null
// when no fast tables were built for ReverseTable.
char* DecodeLenientPiece(const unsigned char* In, const unsigned char* End, char* Out,
                         const TReverseTable& ReverseTable, const TQuadTables* Quads,
                         TLenientState& State) {
  uint32_t Pending = State.Pending;
  int PendingCount = State.PendingCount;
  while (In < End) {
    if (LittleEndian && Quads != nullptr && PendingCount == 0) {
      // Fast path, entered only between groups: whole groups of four digits.
      while (End - In >= 8) {
        uint32_t First = DecodeQuad(*Quads, In), Second = DecodeQuad(*Quads, In + 4);
        if ((First | Second) & NotADigitFlag) break;
        std::memcpy(Out, &First, 4);
        std::memcpy(Out + 3, &Second, 4);
        In += 8;
        Out += 6;
      }
      if (End - In >= 4) {
        uint32_t Group = DecodeQuad(*Quads, In);
        if (!(Group & NotADigitFlag)) {
          std::memcpy(Out, &Group, 4);
          In += 4;
          Out += 3;
          continue;
        }
      }
      if (In == End) break;
    }
    // Byte by byte until a group is complete again: skipped bytes (line breaks, blanks, '=')
    // and groups that straddle them.
    do {
      unsigned Byte = *In++;
      unsigned Digit = Byte >= 33 && Byte <= 127 ? ReverseTable[Byte - 33] : 64;
      if (Digit >= 64) continue;
      Pending = Pending << 6 | Digit;
      if (++PendingCount == 4) {
        Out[0] = static_cast<char>(Pending >> 16);
        Out[1] = static_cast<char>(Pending >> 8);
        Out[2] = static_cast<char>(Pending);
        Out += 3;
        Pending = 0;
        PendingCount = 0;
      }
    } while (In < End && PendingCount != 0);
  }
  State.Pending = Pending;
  State.PendingCount = PendingCount;
  return Out;
}

// Leftover digits: three give two bytes, two give one, a single one is dropped.
char* FinishLenient(char* Out, const TLenientState& State) {
  if (State.PendingCount == 3) {
    Out[0] = static_cast<char>(State.Pending >> 10);
    Out[1] = static_cast<char>(State.Pending >> 2);
    Out += 2;
  } else if (State.PendingCount == 2) {
    *Out++ = static_cast<char>(State.Pending >> 4);
  }
  return Out;
}

std::string DecodeLenient(std::string_view Value, const TReverseTable& ReverseTable,
                          const TQuadTables* Quads) {
  // At most three bytes per four digits, two more for a final three digits, and one byte of
  // slack for the fast path's four-byte stores.
  std::string Result(Value.size() / 4 * 3 + 3, '\0');
  auto In = reinterpret_cast<const unsigned char*>(Value.data());
  TLenientState State;
  char* Out = DecodeLenientPiece(In, In + Value.size(), Result.data(), ReverseTable, Quads, State);
  Out = FinishLenient(Out, State);
  Result.resize(static_cast<size_t>(Out - Result.data()));
  return Result;
}

// --- line codecs
// ------------------------------------------------------------------------------------

bool StartsWithUpper(std::string_view Text, std::string_view Upper) {
  if (Text.size() < Upper.size()) return false;
  for (size_t Index = 0; Index < Upper.size(); ++Index) {
    char Byte = Text[Index];
    if (Byte >= 'a' && Byte <= 'z') Byte = static_cast<char>(Byte - 'a' + 'A');
    if (Byte != Upper[Index]) return false;
  }
  return true;
}

std::string_view TrimBlanks(std::string_view Text) {
  while (!Text.empty() && static_cast<unsigned char>(Text.front()) <= ' ')
    Text.remove_prefix(1);
  while (!Text.empty() && static_cast<unsigned char>(Text.back()) <= ' ')
    Text.remove_suffix(1);
  return Text;
}

// One UU or XX line: the count character, then exactly that many bytes' worth of digits.
std::string DecodeCountedLine(std::string_view Line, const TDigitMap& Digits, bool SkipTable) {
  std::string_view Trimmed = TrimBlanks(Line);
  if (Trimmed.empty()) return {};
  uint8_t Count = Digits[static_cast<unsigned char>(Line[0])];
  size_t Length = Count == NotADigit ? 0 : Count / 3 * 4 + (Count % 3 == 0 ? 0 : Count % 3 + 1);
  // The "begin", "end" and "table" lines of the framing carry no data. A data line can start
  // with the same letters (a 37-byte UU line has the count 'E' and may go on "ND"), so a line
  // that holds all the digits its count announces is data whatever its first letters spell.
  bool Complete = Count != NotADigit && Line.size() > Length;
  if (!Complete && (StartsWithUpper(Trimmed, "BEGIN") || StartsWithUpper(Trimmed, "END") ||
                    (SkipTable && StartsWithUpper(Trimmed, "TABLE"))))
    return {};
  if (Count == NotADigit || Count == 0) return {};
  // Characters missing at the end of a short line read as blanks.
  return DecodeGroups(Line.substr(1), Length, Digits);
}

} // namespace

// --- escape codecs
// --------------------------------------------------------------------------------

std::string DecodeTriplet(std::string_view Value, char Delimiter) {
  std::string Result;
  Result.reserve(Value.size());
  const char* In = Value.data();
  const char* End = In + Value.size();
  while (In < End) {
    auto Escape =
        static_cast<const char*>(std::memchr(In, Delimiter, static_cast<size_t>(End - In)));
    if (Escape == nullptr) {
      Result.append(In, End);
      break;
    }
    Result.append(In, Escape);
    // An escape cut off by the end of the text ends the result.
    if (End - Escape < 3) break;
    char Next = Escape[1];
    if (Next == '\n' || Next == '\r') {
      // Soft line break (RFC 2045 section 6.7 rule 5), also with LF alone or LF CR.
      In = Escape + 2;
      if (In < End && *In == (Next == '\n' ? '\r' : '\n')) ++In;
      continue;
    }
    int High = HexValues[static_cast<unsigned char>(Next)];
    int Low = HexValues[static_cast<unsigned char>(Escape[2])];
    if ((High | Low) >= 0) {
      Result.push_back(static_cast<char>(High << 4 | Low));
      In = Escape + 3;
    } else {
      Result.push_back(Delimiter);
      In = Escape + 1;
    }
  }
  return Result;
}

std::string EncodeTriplet(std::string_view Value, char Delimiter, const TSpecials& Specials) {
  const std::bitset<256>& Bits = Specials.Bits();
  if (Value.size() < 256)
    return EncodeEscapes(Value, Delimiter, [&](unsigned char Byte) { return Bits[Byte]; });
  // On long texts a byte table, filled once, reads faster than the bit set.
  uint8_t Escaped[256];
  for (unsigned Byte = 0; Byte < 256; ++Byte)
    Escaped[Byte] = Bits[Byte];
  return EncodeEscapes(Value, Delimiter, [&](unsigned char Byte) { return Escaped[Byte]; });
}

std::string DecodeQuotedPrintable(std::string_view Value) {
  return DecodeTriplet(Value, '=');
}

std::string DecodeURL(std::string_view Value) {
  return DecodeTriplet(Value, '%');
}

std::string EncodeQuotedPrintable(std::string_view Value) {
  static const TSpecials Specials = TSpecials{'='} + NonAsciiChar;
  return EncodeTriplet(Value, '=', Specials);
}

std::string EncodeSafeQuotedPrintable(std::string_view Value) {
  static const TSpecials Specials = SpecialChar + NonAsciiChar;
  return EncodeTriplet(Value, '=', Specials);
}

std::string EncodeURLElement(std::string_view Value) {
  static const TSpecials Specials = URLSpecialChar + URLFullSpecialChar;
  return EncodeTriplet(Value, '%', Specials);
}

std::string EncodeURL(std::string_view Value) {
  return EncodeTriplet(Value, '%', URLSpecialChar);
}

// --- group codecs
// ---------------------------------------------------------------------------------

std::string Decode4to3(std::string_view Value, std::string_view Table) {
  if (Table == Base64modAlphabet) return DecodeGroups(Value, Value.size(), Base64modDigits);
  return DecodeGroups(Value, Value.size(), MakeDigitMap(Table));
}

std::string Decode4to3Ex(std::string_view Value, const TReverseTable& ReverseTable) {
  if (ReverseTable == Base64ReverseTable) return DecodeLenient(Value, ReverseTable, &Base64Quads);
  // Building the fast tables for another alphabet pays off on long inputs only.
  if (Value.size() < 1024) return DecodeLenient(Value, ReverseTable, nullptr);
  const TQuadTables Quads = MakeQuadTables(ReverseTable);
  return DecodeLenient(Value, ReverseTable, &Quads);
}

std::string Encode3to4(std::string_view Value, std::string_view Table) {
  if (Table.size() < 64) return {};
  if (Table == Base64Alphabet) return EncodeWithPairs(Value, Table, Base64Pairs);
  if (Table == Base64modAlphabet) return EncodeWithPairs(Value, Table, Base64modPairs);
  return EncodeGroups(Value, Table);
}

std::string DecodeBase64(std::string_view Value) {
  return DecodeLenient(Value, Base64ReverseTable, &Base64Quads);
}

std::string EncodeBase64(std::string_view Value) {
  return EncodeWithPairs(Value, Base64Alphabet, Base64Pairs);
}

TBase64Decoder::TBase64Decoder(size_t InputSize) {
  FResult.resize(InputSize / 4 * 3 + 8);
}

void TBase64Decoder::Add(std::string_view Piece) {
  // Room for this piece's groups, the group the pending digits complete, and the fast path's
  // four-byte stores.
  const size_t Needed = FUsed + Piece.size() / 4 * 3 + 8;
  if (FResult.size() < Needed) FResult.resize(std::max(Needed, FResult.size() * 2));
  auto In = reinterpret_cast<const unsigned char*>(Piece.data());
  TLenientState State{FPending, FPendingCount};
  char* Out = DecodeLenientPiece(In, In + Piece.size(), FResult.data() + FUsed, Base64ReverseTable,
                                 &Base64Quads, State);
  FPending = State.Pending;
  FPendingCount = State.PendingCount;
  FUsed = static_cast<size_t>(Out - FResult.data());
}

std::string TBase64Decoder::Finish() {
  if (FResult.size() < FUsed + 2) FResult.resize(FUsed + 2);
  char* Out = FinishLenient(FResult.data() + FUsed, TLenientState{FPending, FPendingCount});
  FResult.resize(static_cast<size_t>(Out - FResult.data()));
  std::string Result = std::move(FResult);
  FResult.clear();
  FUsed = 0;
  FPending = 0;
  FPendingCount = 0;
  return Result;
}

std::string DecodeBase64mod(std::string_view Value) {
  return DecodeGroups(Value, Value.size(), Base64modDigits);
}

std::string EncodeBase64mod(std::string_view Value) {
  return EncodeWithPairs(Value, Base64modAlphabet, Base64modPairs);
}

// --- line codecs
// ------------------------------------------------------------------------------------

std::string DecodeUU(std::string_view Line) {
  return DecodeCountedLine(Line, UUDigits, true);
}

std::string EncodeUU(std::string_view Value) {
  if (Value.size() >= 64) return {};
  std::string Result(1, UUAlphabet[Value.size()]);
  Result += EncodeGroups(Value, UUAlphabet);
  return Result;
}

std::string DecodeXX(std::string_view Line) {
  return DecodeCountedLine(Line, XXDigits, false);
}

std::string DecodeYEnc(std::string_view Value) {
  std::string Result(Value.size(), '\0');
  char* Out = Result.data();
  for (size_t Index = 0; Index < Value.size(); ++Index) {
    auto Byte = static_cast<unsigned char>(Value[Index]);
    if (Byte == '=') {
      if (++Index == Value.size()) break;
      Byte = static_cast<unsigned char>(static_cast<unsigned char>(Value[Index]) - 64);
    }
    *Out++ = static_cast<char>(Byte - 42);
  }
  Result.resize(static_cast<size_t>(Out - Result.data()));
  return Result;
}

} // namespace netloom
