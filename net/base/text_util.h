// Text and header utilities shared by the protocol layers: splitting and fetching items, trimming,
// quoting, header unfolding and parameter lookup, URL parsing, searching, digit strings,
// big-endian integer packing and stream helpers.
//
// Every function is stateless and works on byte strings; no character set is implied. Failures
// are values: absent delimiters, empty inputs and out-of-range indexes give the documented
// fallback (the whole value, an empty text, 0 or -1). Only Dump and DumpEx throw, EFileError, when
// their file cannot be written; the stream helpers pass on whatever the stream throws.
//
// White space means every byte of value 32 or below; "spaces" means byte 32 only. Comparisons
// "without regard to case" fold the ASCII letters a-z only. Positions are 0-based except where a
// function says it counts from 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/base/string_list.h"

namespace netloom {

class TStream;

// --- trimming and case -------------------------------------------------------------------------

// Remove leading / trailing / both white space (every byte <= 32).
std::string TrimLeft(std::string_view value);
std::string TrimRight(std::string_view value);
std::string Trim(std::string_view value);
// Remove leading / trailing / both spaces (byte 32 only; tabs stay).
std::string TrimSPLeft(std::string_view value);
std::string TrimSPRight(std::string_view value);
std::string TrimSP(std::string_view value);

// ASCII-only case mapping; every other byte is copied unchanged.
std::string UpperCase(std::string_view value);
std::string LowerCase(std::string_view value);
// Equality / prefix test without regard to ASCII case.
bool SameText(std::string_view a, std::string_view b);
bool StartsText(std::string_view prefix, std::string_view value);

// --- splitting and fetching --------------------------------------------------------------------

// The text before the first delimiter; the whole value when it does not occur.
std::string SeparateLeft(std::string_view value, std::string_view delimiter);
// The text after the first delimiter; the whole value (not an empty text) when it does not
// occur. Callers test for the delimiter by comparing the result with the value.
std::string SeparateRight(std::string_view value, std::string_view delimiter);

// Cuts the text before the first delimiter off the value and returns it; the value keeps the
// text after the delimiter, or becomes empty when there is none. An empty delimiter never occurs.
std::string FetchBin(std::string& value, std::string_view delimiter);
// FetchBin, then both the item and the remaining value are trimmed of spaces (TrimSP).
std::string Fetch(std::string& value, std::string_view delimiter);
// Cuts off and returns the text up to the first delimiter that is not inside quotes; quote bytes
// are kept in the item, nothing is trimmed, and the delimiter itself is dropped. A text starting
// with `quote` opens a quoted run, the next byte that begins `quote` closes it. Without an
// unquoted delimiter the item is the whole value and the value becomes empty. Linear in the
// length of the value.
std::string FetchEx(std::string& value, std::string_view delimiter, std::string_view quote);
inline std::string FetchEx(std::string& value, std::string_view delimiter, char quote) {
  return FetchEx(value, delimiter, std::string_view(&quote, 1));
}

// --- quoting -----------------------------------------------------------------------------------

// Doubles every quote byte and wraps the result in one quote byte at each end:
// a"b -> "a""b".
std::string QuoteStr(std::string_view value, char quote);
// Undoes QuoteStr, tolerantly: a quote byte outside quotes opens them, a doubled quote byte
// inside gives one quote byte, any other quote byte inside closes them; every other byte is
// copied, inside or outside quotes. "" gives an empty text, abc gives abc, "abc gives abc.
std::string UnquoteStr(std::string_view value, char quote);

// --- header values and header blocks -----------------------------------------------------------

// The value of the parameter `parameter` in a header value such as
// text/plain; charset="iso-2022-jp": the value is split at ';' outside double quotes, and the
// first item that begins with the name (without regard to case) and continues, after optional
// white space, with '=' gives the trimmed, unquoted text after that '='. An item that continues
// with anything else (charsetx= when looking for charset) is skipped; an item that is exactly the
// name ends the search. No match gives an empty text.
std::string GetParameter(std::string_view value, std::string_view parameter);
// Clears the list and adds every item of the value split with FetchEx (the delimiter, double
// quote as quote), trimmed of white space; empty items between delimiters are kept.
void ParseParametersEx(std::string_view value, std::string_view delimiter, TStringList& list);
// ParseParametersEx with the delimiter ';'.
void ParseParameters(std::string_view value, TStringList& list);

// Returns line `index` of a header block joined with its continuation lines and moves `index`
// past every line used (RFC 5322 section 2.2.3 unfolding, tolerant form). A continuation line is
// one that, after its tabs became spaces, begins with a space, a double quote, ':' or '='; it is
// trimmed and appended after one space. An empty line stops the join, and the list's last line
// is never joined (header lists read from the network end in an empty line). The result is
// trimmed of trailing white space. An index outside the list gives an empty text and stays.
std::string NormalizeHeader(const TStringList& list, int& index);
// Whether a line begins a header field (RFC 5322 sections 2.2 and 3.6.8): a field name of one or
// more printable US-ASCII characters other than ':' (33-126), then ':'. Blanks and tabs between
// the name and the colon are taken too, the obsolete form that RFC 5322 section 4.5 tells
// readers to accept.
bool IsHeaderFieldLine(std::string_view line);
// Whether a line, met in a header block where the next field is due, is the first line of the
// body instead, which ends the block without belonging to it. That is every line which is not
// empty, not a field line (IsHeaderFieldLine), not a line that NormalizeHeader joins as a
// continuation, and not an mbox separator ("From " and more, or "From" alone), which some servers
// leave in front of a message. An empty line ends the block too, but belongs to it.
bool StartsBody(std::string_view line);
// The index of the first line that begins with `value` without regard to case, or -1.
int IndexByBegin(std::string_view value, const TStringList& list);

// --- URLs --------------------------------------------------------------------------------------

// Splits scheme://user:password@host:port/path?query#fragment and returns the request target
// ("/" and the path and query after the authority). Defaults: scheme "http", port "80" ("443"
// for https, "21" for ftp, without regard to case), host "localhost". The authority ends at the
// first '/', '?' or '#', so "http://h?x=1" is host "h", path "/", query "x=1", target "/?x=1";
// only an '@' inside the authority ends the user information; a "://" after the first '/', '?'
// or '#' is no scheme separator. An IPv6 host is written in
// brackets. The fragment is in no part and not in the target (it is never sent). Nothing is
// percent-decoded.
std::string ParseURL(std::string_view url, std::string& scheme, std::string& user,
                     std::string& password, std::string& host, std::string& port, std::string& path,
                     std::string& query);

// --- searching and replacing -------------------------------------------------------------------

// Every occurrence of `search`, left to right without overlaps, replaced; replaced text is not
// scanned again. An empty value or search text gives the value unchanged.
std::string ReplaceString(std::string_view value, std::string_view search,
                          std::string_view replace);
// Counting from 1: the last position of `sub` whose occurrence ends at or before position
// `from`; 0 when there is none (or `sub` is empty).
int RPosEx(std::string_view sub, std::string_view value, int from);
// RPosEx from the end of the value.
int RPos(std::string_view sub, std::string_view value);
// Counting from 1: the first position at or after `from` (below 1 counts as 1) where `sub`
// occurs; 0 when there is none or either text is empty.
int PosFrom(std::string_view sub, std::string_view value, int from);
// How often the byte occurs in the value.
int CountOfChar(std::string_view value, char c);
// Counting from 1: the position of the first CR or LF, with the line terminator found there in
// `terminator` (CR LF, LF CR, or the single byte). -1 and an empty terminator when there is none.
int PosCRLF(std::string_view value, std::string& terminator);

// --- digit strings and big-endian integers -----------------------------------------------------

// Two lower-case hexadecimal digits per byte.
std::string StrToHex(std::string_view value);
// The base-2 digits of a non-negative value (at least one), padded on the left with '0' to
// `digits` characters and never cut; a negative value gives only '0' digits.
std::string IntToBin(int value, int digits);
// Reads '0'/'1' digits from the left up to the first other byte; the value wraps past 32 bits.
int BinToInt(std::string_view value);

// Two bytes, high byte first (network order).
std::string CodeInt(uint16_t value);
// Counting from 1: the big-endian 16-bit value at positions `index` and `index`+1. The first
// byte counts only when the text is longer than `index`, the second only when it exists; a
// missing byte counts as 0 (so `index` equal to the length gives 0).
uint16_t DecodeInt(std::string_view value, int index);
// Four bytes, high byte first (network order).
std::string CodeLongInt(int32_t value);
// Counting from 1: the big-endian 32-bit value at positions `index` to `index`+3, with the
// missing-byte rule of DecodeInt.
int32_t DecodeLongInt(std::string_view value, int index);
// The value with its four bytes in reverse order.
int32_t SwapBytes(int32_t value);

// --- streams and memory ------------------------------------------------------------------------

// Reads up to `length` bytes from the stream's position; the result holds what was read. The
// buffer grows with the data actually read, never ahead of it by more than one chunk.
std::string ReadStrFromStream(TStream& stream, int64_t length);
// Writes every byte of the text at the stream's position.
void WriteStrToStream(TStream& stream, std::string_view text);
// The address advanced by `count` bytes.
inline void* IncPoint(void* address, std::ptrdiff_t count) {
  return static_cast<char*>(address) + count;
}
inline const void* IncPoint(const void* address, std::ptrdiff_t count) {
  return static_cast<const char*>(address) + count;
}

// --- rarely used helpers -----------------------------------------------------------------------

// True when the value holds a byte 0-8 or 10-31 (tab is allowed), except a single 0 byte as the
// very last byte (a C string's terminator).
bool IsBinaryString(std::string_view value);
// Deletes empty lines from the end of the list, up to the last non-empty one.
void StringsTrim(TStringList& list);
// The text after the first `open` up to its matching `close`, counting nested pairs. The value
// itself when it is shorter than both markers together, has no `open` or no matching `close`;
// empty when the value is exactly `open` followed by `close`.
std::string GetBetween(std::string_view open, std::string_view close, std::string_view value);
// In every line whose first ':' comes before any '=', that ':' becomes '=' ("Name: v" turns into
// the name=value line "Name= v").
void HeadersToList(TStringList& list);
// In every line the first '=' becomes ':'.
void ListToHeaders(TStringList& list);
// The value cut to `length` bytes or extended on the right with `pad`.
std::string PadString(std::string_view value, int length, char pad);
// Byte-wise exclusive or of `a` with `b`, `b` first cut or padded with 0 bytes to a's length.
std::string XorString(std::string_view a, std::string_view b);
// The path of a new, empty file in `dir` (the system's temporary directory when empty) whose
// name begins with `prefix`. The file is created so that no other process can claim the name;
// empty text when it cannot be created.
std::string GetTempFile(std::string_view dir, std::string_view prefix);
// Every byte as " +#$" and two upper-case hexadecimal digits.
std::string DumpStr(std::string_view value);
// As DumpStr, except ASCII letters, written as " +'" letter "'".
std::string DumpExStr(std::string_view value);
// Write DumpStr / DumpExStr of the value as one line to a file, replacing an existing one.
// Throw EFileError when the file cannot be written.
void Dump(std::string_view value, const std::string& fileName);
void DumpEx(std::string_view value, const std::string& fileName);

} // namespace netloom
