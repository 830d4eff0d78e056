// Transfer encodings: the escape codecs behind quoted-printable (RFC 2045 section 6.7) and URL
// percent-encoding (RFC 3986 section 2.1), Base64 in its standard (RFC 4648 section 4) and
// modified alphabets, and the UU, XX and yEnc line codecs.
//
// Every function is stateless, takes bytes and returns new bytes. None of them checks that its
// input is well formed and none fails: what cannot be decoded is skipped or passed through, as
// each function's comment says.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace netloom {

// A set of byte values: which bytes an escape encoder replaces by an escape.
class TSpecials {
public:
  TSpecials() = default;
  TSpecials(std::initializer_list<char> Bytes) {
    for (char Byte : Bytes)
      Include(static_cast<unsigned char>(Byte));
  }
  // The bytes First to Last, both included.
  static TSpecials Range(unsigned char First, unsigned char Last) {
    TSpecials Result;
    for (unsigned Byte = First; Byte <= Last; ++Byte)
      Result.FBits.set(Byte);
    return Result;
  }

  bool Contains(unsigned char Byte) const { return FBits[Byte]; }
  TSpecials& Include(unsigned char Byte) {
    FBits.set(Byte);
    return *this;
  }
  TSpecials& Exclude(unsigned char Byte) {
    FBits.reset(Byte);
    return *this;
  }
  size_t Count() const { return FBits.count(); }
  const std::bitset<256>& Bits() const { return FBits; }

  // Union and difference, as sets combine.
  TSpecials& operator+=(const TSpecials& Other) {
    FBits |= Other.FBits;
    return *this;
  }
  TSpecials& operator-=(const TSpecials& Other) {
    FBits &= ~Other.FBits;
    return *this;
  }
  friend TSpecials operator+(TSpecials Left, const TSpecials& Right) { return Left += Right; }
  friend TSpecials operator-(TSpecials Left, const TSpecials& Right) { return Left -= Right; }
  friend bool operator==(const TSpecials& Left, const TSpecials& Right) = default;

private:
  std::bitset<256> FBits;
};

// Controls and everything above 126: the bytes quoted-printable never writes as themselves.
inline const TSpecials NonAsciiChar = TSpecials::Range(0, 31) + TSpecials::Range(127, 255);
// The "especials" of RFC 2047 section 2 plus '=' and '_', which an encoded word must escape.
inline const TSpecials SpecialChar = {'"', '(', ')', ',', '/', ':',  ';', '<',
                                      '=', '>', '?', '@', '[', '\\', ']', '_'};
// Bytes that may never appear raw in a URL (RFC 3986 section 2): controls, the blank, the
// unsafe characters, '%' itself and everything outside ASCII.
inline const TSpecials URLSpecialChar =
    TSpecials::Range(0, 32) + TSpecials::Range(127, 255) +
    TSpecials{'"', '%', '<', '>', '[', '\\', ']', '^', '`', '{', '|', '}'};
// The delimiters that separate the pieces of a URL; escaped too when a value is one element.
inline const TSpecials URLFullSpecialChar = {'#', '&', '+', '/', ':', ';', '=', '?', '@'};

// Alphabets of the group codecs: the digit of value v is the character at position v. The
// 65-character alphabets end with their pad character.
inline constexpr std::string_view Base64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
inline constexpr std::string_view Base64modAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,=";
// Value 0 is the grave accent, so an encoded line never holds a blank that could be trimmed.
inline constexpr std::string_view UUAlphabet =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
inline constexpr std::string_view XXAlphabet =
    "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// A reverse table for the lenient decoder: entry i is the digit value of the byte 33 + i, or 64
// when that byte is not a digit.
using TReverseTable = std::array<uint8_t, 96>;

// Builds the reverse table of the first 64 characters of an alphabet.
constexpr TReverseTable MakeReverseTable(std::string_view Alphabet) {
  TReverseTable Result{};
  for (auto& Entry : Result)
    Entry = 64;
  for (size_t Value = 0; Value < 64 && Value < Alphabet.size(); ++Value) {
    auto Byte = static_cast<unsigned char>(Alphabet[Value]);
    if (Byte >= 33 && Byte < 33 + Result.size() && Result[Byte - 33] == 64)
      Result[Byte - 33] = static_cast<uint8_t>(Value);
  }
  return Result;
}

// The reverse table of the Base64 alphabet; '=' is not a digit in it.
inline constexpr TReverseTable Base64ReverseTable = MakeReverseTable(Base64Alphabet);

// --- escape codecs ------------------------------------------------------------------------------

// Undoes Delimiter escapes. A delimiter followed by two hex digits of either case becomes the
// byte they give. A delimiter followed by LF (and one CR after it) or by CR (and one LF after it)
// is a soft line break and is dropped with them. A delimiter followed by anything else is kept
// as it is. A delimiter with fewer than two bytes after it ends the result, without those bytes.
std::string DecodeTriplet(std::string_view Value, char Delimiter);
// Replaces every byte of Specials by Delimiter and its value in two upper-case hex digits.
std::string EncodeTriplet(std::string_view Value, char Delimiter, const TSpecials& Specials);

// RFC 2045 section 6.7 decoding, lenient: lower-case hex and soft breaks ending in LF only.
std::string DecodeQuotedPrintable(std::string_view Value);
// Percent-decoding; '+' stays '+'.
std::string DecodeURL(std::string_view Value);
// Escapes '=' and every byte of NonAsciiChar (CR, LF and TAB included). Inserts no soft line
// breaks: lines are the caller's to cut.
std::string EncodeQuotedPrintable(std::string_view Value);
// Escapes SpecialChar and NonAsciiChar: text that may stand inside an encoded word.
std::string EncodeSafeQuotedPrintable(std::string_view Value);
// Escapes URLSpecialChar and URLFullSpecialChar: one path segment, query name or value.
std::string EncodeURLElement(std::string_view Value);
// Escapes URLSpecialChar only, leaving the URL's delimiters alone.
std::string EncodeURL(std::string_view Value);

// --- group codecs
// ---------------------------------------------------------------------------------

// Strict group decoder. Value is read in groups of four characters; each character's value is
// its first position in Table, 0 when it is not in Table, and 64 past the end of Value or when
// it is the 65th character of Table (the pad). A group gives its first byte always, its second
// byte when its third value is not 64, its third byte when its fourth value is not 64.
std::string Decode4to3(std::string_view Value, std::string_view Table);
// Lenient stream decoder. Bytes outside 33-127 and bytes that ReverseTable maps to 64 are
// skipped wherever they stand; every four digits give three bytes; three digits left at the end
// give two bytes, two give one, one is dropped.
std::string Decode4to3Ex(std::string_view Value, const TReverseTable& ReverseTable);
// Group encoder: every three bytes become four digits of Table, the first from the high bits of
// the first byte. A final group of one or two bytes gives two or three digits, followed by pad
// characters (Table[64]) up to four when Table has a 65th character. Table must hold at least
// 64 characters; with fewer the result is empty.
std::string Encode3to4(std::string_view Value, std::string_view Table);

// RFC 4648 section 4 Base64, decoded leniently: line breaks, blanks, other non-digits and '='
// anywhere are skipped, missing padding is tolerated.
std::string DecodeBase64(std::string_view Value);
std::string EncodeBase64(std::string_view Value);

// DecodeBase64 of a text handed over in pieces (the lines of a body, say): Finish gives what
// DecodeBase64 gives for the pieces joined, without the joined text ever being made.
class TBase64Decoder {
public:
  // InputSize: about how many bytes the pieces hold, to size the result once.
  explicit TBase64Decoder(size_t InputSize = 0);
  void Add(std::string_view Piece);
  // The decoded bytes; the decoder is empty again afterwards.
  std::string Finish();

private:
  std::string FResult;
  size_t FUsed = 0;
  // The digits of a group not yet complete, six bits each.
  uint32_t FPending = 0;
  int FPendingCount = 0;
};
// Base64 with ',' in place of '/' (the mailbox names of RFC 3501 section 5.1.3), decoded
// strictly.
std::string DecodeBase64mod(std::string_view Value);
std::string EncodeBase64mod(std::string_view Value);

// --- line codecs
// ------------------------------------------------------------------------------------

// Decodes one UU line (without its line end). Blank lines and "begin", "end" and "table" lines
// (any case, surrounding blanks ignored) give nothing. The first character gives the byte count
// n; the next characters are decoded to exactly n bytes, a short line being read as if padded
// with blanks. A first character outside the UU alphabet gives nothing.
std::string DecodeUU(std::string_view Line);
// Encodes at most 63 bytes as one UU line: the count character, then the digits without pad
// characters. 64 bytes or more give an empty result.
std::string EncodeUU(std::string_view Value);
// Decodes one XX line like DecodeUU, with the XX alphabet; only "begin" and "end" lines are
// skipped.
std::string DecodeXX(std::string_view Line);
// Decodes yEnc data bytes: each byte b gives b - 42, and '=' escapes the next byte, which gives
// b - 106 (modulo 256). Header, trailer and line breaks are the caller's; a '=' with nothing
// after it gives nothing.
std::string DecodeYEnc(std::string_view Value);

} // namespace netloom
