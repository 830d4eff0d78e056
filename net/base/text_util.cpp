#include "net/base/text_util.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <utility>

#include "net/base/stream.h"

namespace netloom {

namespace {

constexpr char kCR = '\r';
constexpr char kLF = '\n';
constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

bool IsWhite(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

// Whether a header line continues the field before it. RFC 5322 section 2.2.3 folds with white
// space; a quote, ':' or '=' at the start of a line is taken as a continuation too, as broken
// mailers split parameters that way.
bool ContinuesField(std::string_view line) {
  if (line.empty()) return false;
  const char first = line.front();
  return first == ' ' || first == '\t' || first == '"' || first == ':' || first == '=';
}

char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Position of the first delimiter, npos when absent. An empty delimiter never occurs, so that a
// fetch loop over it always consumes the whole value.
size_t FindDelimiter(std::string_view value, std::string_view delimiter) {
  return delimiter.empty() ? std::string_view::npos : value.find(delimiter);
}

// The walk of FetchEx over a view: returns the item and leaves `value` viewing the text after
// the delimiter. The loops over a whole header value advance the view instead of erasing from
// the front of a string, so that they stay linear in the length of the value.
std::string_view FetchExView(std::string_view& value, std::string_view delimiter,
                             std::string_view quote) {
  bool quoted = false;
  for (size_t i = 0; i < value.size(); ++i) {
    std::string_view rest = value.substr(i);
    if (quoted) {
      if (!quote.empty() && rest.starts_with(quote)) quoted = false;
    } else {
      if (!delimiter.empty() && rest.starts_with(delimiter)) {
        std::string_view item = value.substr(0, i);
        value = rest.substr(delimiter.size());
        return item;
      }
      quoted = !quote.empty() && rest.starts_with(quote);
    }
  }
  return std::exchange(value, std::string_view());
}

std::string_view TrimLeftView(std::string_view value) {
  size_t start = 0;
  while (start < value.size() && IsWhite(value[start]))
    ++start;
  return value.substr(start);
}

std::string_view TrimRightView(std::string_view value) {
  size_t end = value.size();
  while (end > 0 && IsWhite(value[end - 1]))
    --end;
  return value.substr(0, end);
}

std::string_view TrimView(std::string_view value) {
  return TrimRightView(TrimLeftView(value));
}

std::string_view TrimSPView(std::string_view value) {
  size_t start = value.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  return value.substr(start, value.find_last_not_of(' ') - start + 1);
}

std::string DumpWith(std::string_view value, bool letters) {
  std::string result;
  result.reserve(value.size() * 6);
  for (char c : value) {
    if (letters && IsAsciiLetter(c)) {
      result += " +'";
      result += c;
      result += '\'';
    } else {
      auto b = static_cast<unsigned char>(c);
      result += " +#$";
      result += kHexUpper[b >> 4];
      result += kHexUpper[b & 15];
    }
  }
  return result;
}

void WriteLineFile(const std::string& fileName, const std::string& line) {
  TFileStream file(fileName, fmCreate);
  WriteStrToStream(file, line);
  WriteStrToStream(file, "\n");
}

} // namespace

// --- trimming and case -------------------------------------------------------------------------

std::string TrimLeft(std::string_view value) {
  return std::string(TrimLeftView(value));
}

std::string TrimRight(std::string_view value) {
  return std::string(TrimRightView(value));
}

std::string Trim(std::string_view value) {
  return std::string(TrimView(value));
}

std::string TrimSPLeft(std::string_view value) {
  size_t start = value.find_first_not_of(' ');
  return start == std::string_view::npos ? std::string() : std::string(value.substr(start));
}

std::string TrimSPRight(std::string_view value) {
  size_t last = value.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string() : std::string(value.substr(0, last + 1));
}

std::string TrimSP(std::string_view value) {
  return std::string(TrimSPView(value));
}

std::string UpperCase(std::string_view value) {
  std::string result(value);
  for (char& c : result)
    c = UpperAscii(c);
  return result;
}

std::string LowerCase(std::string_view value) {
  std::string result(value);
  for (char& c : result)
    c = LowerAscii(c);
  return result;
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsText(a, b);
}

bool StartsText(std::string_view prefix, std::string_view value) {
  if (prefix.size() > value.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (UpperAscii(prefix[i]) != UpperAscii(value[i])) return false;
  return true;
}

// --- splitting and fetching --------------------------------------------------------------------

std::string SeparateLeft(std::string_view value, std::string_view delimiter) {
  size_t pos = FindDelimiter(value, delimiter);
  return std::string(pos == std::string_view::npos ? value : value.substr(0, pos));
}

std::string SeparateRight(std::string_view value, std::string_view delimiter) {
  size_t pos = FindDelimiter(value, delimiter);
  return std::string(pos == std::string_view::npos ? value : value.substr(pos + delimiter.size()));
}

std::string FetchBin(std::string& value, std::string_view delimiter) {
  size_t pos = FindDelimiter(value, delimiter);
  if (pos == std::string::npos) return std::exchange(value, std::string());
  std::string item = value.substr(0, pos);
  value.erase(0, pos + delimiter.size());
  return item;
}

std::string Fetch(std::string& value, std::string_view delimiter) {
  std::string item = FetchBin(value, delimiter);
  value = TrimSP(value);
  return TrimSP(item);
}

std::string FetchEx(std::string& value, std::string_view delimiter, std::string_view quote) {
  std::string_view rest(value);
  std::string item(FetchExView(rest, delimiter, quote));
  value.erase(0, value.size() - rest.size());
  return item;
}

// --- quoting -----------------------------------------------------------------------------------

std::string QuoteStr(std::string_view value, char quote) {
  std::string result;
  result.reserve(value.size() + 2);
  result += quote;
  for (char c : value) {
    if (c == quote) result += quote;
    result += c;
  }
  result += quote;
  return result;
}

std::string UnquoteStr(std::string_view value, char quote) {
  if (value.empty() || (value.size() == 2 && value[0] == quote && value[1] == quote)) return {};
  std::string result;
  result.reserve(value.size());
  bool inside = false;
  bool doubled = false; // a doubled quote was just emitted: its second byte is skipped
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c != quote) {
      result += c;
    } else if (doubled) {
      doubled = false;
    } else if (!inside) {
      inside = true;
    } else if (i + 1 < value.size() && value[i + 1] == quote) {
      result += quote;
      doubled = true;
    } else {
      inside = false;
    }
  }
  return result;
}

// --- header values and header blocks -----------------------------------------------------------

std::string GetParameter(std::string_view value, std::string_view parameter) {
  // RFC 2045 section 5.1: parameters are ';'-separated, values may be quoted strings.
  std::string_view rest = value;
  while (!rest.empty()) {
    std::string_view item = TrimView(FetchExView(rest, ";", "\""));
    if (!StartsText(parameter, item)) continue;
    std::string_view after = TrimView(item.substr(parameter.size()));
    if (after.empty()) return {};
    if (after.front() != '=') continue; // charsetx=... when looking for charset
    return UnquoteStr(TrimView(after.substr(1)), '"');
  }
  return {};
}

void ParseParametersEx(std::string_view value, std::string_view delimiter, TStringList& list) {
  list.Clear();
  std::string_view rest = value;
  while (!rest.empty())
    list.Add(Trim(FetchExView(rest, delimiter, "\"")));
}

void ParseParameters(std::string_view value, TStringList& list) {
  ParseParametersEx(value, ";", list);
}

std::string NormalizeHeader(const TStringList& list, int& index) {
  if (index < 0 || index >= list.Count()) return {};
  std::string result = list[index];
  ++index;
  if (!result.empty()) {
    // The last line is never joined: a header list read from the network ends in the empty
    // line that closed the header, so every real field line has a successor.
    while (index < list.Count() - 1) {
      const std::string& candidate = list[index];
      if (!ContinuesField(candidate)) break; // an empty line included
      std::string joined = Trim(candidate);
      for (char& c : joined)
        if (c == '\t') c = ' ';
      result += ' ';
      result += joined;
      ++index;
    }
  }
  result.resize(TrimRightView(result).size());
  return result;
}

bool IsHeaderFieldLine(std::string_view line) {
  auto nameChar = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 33 && u <= 126 && c != ':';
  };
  size_t name = 0;
  while (name < line.size() && nameChar(line[name]))
    ++name;
  if (name == 0) return false;
  size_t colon = name;
  while (colon < line.size() && (line[colon] == ' ' || line[colon] == '\t'))
    ++colon;
  return colon < line.size() && line[colon] == ':';
}

bool StartsBody(std::string_view line) {
  // Python's email package takes mbox separators anywhere in the block for header lines too. A
  // bare "From" is one whose trailing blank was trimmed, as the header readers store the lines
  // they keep: written back among the fields, it must still read as one of them.
  return !line.empty() && !IsHeaderFieldLine(line) && !ContinuesField(line) &&
         !line.starts_with("From ") && line != "From";
}

int IndexByBegin(std::string_view value, const TStringList& list) {
  for (int i = 0; i < list.Count(); ++i)
    if (StartsText(value, list[i])) return i;
  return -1;
}

// --- URLs --------------------------------------------------------------------------------------

std::string ParseURL(std::string_view url, std::string& scheme, std::string& user,
                     std::string& password, std::string& host, std::string& port, std::string& path,
                     std::string& query) {
  scheme = "http";
  user.clear();
  password.clear();
  port = "80";
  query.clear();

  std::string_view rest = url;
  // RFC 3986 section 3.1: the scheme comes first; a "://" after the first '/', '?' or '#' is
  // part of the path, the query or the fragment ("host/?next=http://other" goes to host).
  if (size_t sep = url.find("://");
      sep != std::string_view::npos && url.find_first_of("/?#") > sep) {
    scheme = std::string(url.substr(0, sep));
    rest = url.substr(sep + 3);
  }
  if (SameText(scheme, "https"))
    port = "443";
  else if (SameText(scheme, "ftp"))
    port = "21";

  // RFC 3986 section 3.2: the authority ends at the first '/', '?' or '#'; what follows is the
  // path, the query and the fragment. The fragment (section 3.5) is never sent, so it goes.
  const size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view pathPart =
      authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  pathPart = pathPart.substr(0, pathPart.find('#'));
  if (pathPart.starts_with('/')) pathPart.remove_prefix(1);

  // Userinfo ends at the first '@' of the authority; an '@' after it is part of the path,
  // the query or the fragment.
  if (size_t at = authority.find('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    size_t colon = userinfo.find(':');
    user = std::string(userinfo.substr(0, colon));
    password =
        colon == std::string_view::npos ? std::string() : std::string(userinfo.substr(colon + 1));
  }

  if (authority.starts_with('[')) {
    // RFC 3986 section 3.2.2: an IPv6 literal in brackets, its colons not a port separator.
    std::string_view inner = authority.substr(1);
    size_t close = inner.find(']');
    host = std::string(inner.substr(0, close));
    if (close != std::string_view::npos) {
      std::string_view after = inner.substr(close + 1);
      if (after.starts_with(':')) port = std::string(after.substr(1));
    }
  } else if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = std::string(authority.substr(0, colon));
    port = std::string(authority.substr(colon + 1));
  } else {
    host = std::string(authority);
  }

  size_t mark = pathPart.find('?');
  path = "/";
  path += pathPart.substr(0, mark);
  if (mark != std::string_view::npos) query = std::string(pathPart.substr(mark + 1));
  if (host.empty()) host = "localhost";

  std::string target = "/";
  target += pathPart;
  return target;
}

// --- searching and replacing -------------------------------------------------------------------

std::string ReplaceString(std::string_view value, std::string_view search,
                          std::string_view replace) {
  if (value.empty() || search.empty()) return std::string(value);
  std::string result;
  result.reserve(value.size());
  size_t start = 0;
  for (size_t pos = value.find(search); pos != std::string_view::npos;
       pos = value.find(search, start)) {
    result.append(value.substr(start, pos - start));
    result.append(replace);
    start = pos + search.size();
  }
  result.append(value.substr(start));
  return result;
}

int RPosEx(std::string_view sub, std::string_view value, int from) {
  if (sub.empty() || from < 1) return 0;
  size_t limit = std::min(static_cast<size_t>(from), value.size());
  if (limit < sub.size()) return 0;
  size_t pos = value.substr(0, limit).rfind(sub);
  return pos == std::string_view::npos ? 0 : static_cast<int>(pos) + 1;
}

int RPos(std::string_view sub, std::string_view value) {
  return RPosEx(sub, value, static_cast<int>(value.size()));
}

int PosFrom(std::string_view sub, std::string_view value, int from) {
  if (sub.empty() || value.empty()) return 0;
  size_t start = from < 1 ? 0 : static_cast<size_t>(from) - 1;
  if (start >= value.size()) return 0;
  size_t pos = value.find(sub, start);
  return pos == std::string_view::npos ? 0 : static_cast<int>(pos) + 1;
}

int CountOfChar(std::string_view value, char c) {
  int count = 0;
  for (char b : value)
    if (b == c) ++count;
  return count;
}

int PosCRLF(std::string_view value, std::string& terminator) {
  // Two memchr passes, the second bounded by the first hit, beat a byte-set scan on long
  // buffers; the socket layer calls this on every received packet.
  if (value.empty()) {
    terminator.clear();
    return -1;
  }
  const char* begin = value.data();
  const char* end = begin + value.size();
  const auto* lf = static_cast<const char*>(std::memchr(begin, kLF, value.size()));
  const char* limit = lf != nullptr ? lf : end;
  const auto* cr = static_cast<const char*>(std::memchr(begin, kCR, limit - begin));
  const char* hit = cr != nullptr ? cr : lf;
  size_t pos = hit != nullptr ? static_cast<size_t>(hit - begin) : std::string_view::npos;
  if (pos == std::string_view::npos) {
    terminator.clear();
    return -1;
  }
  char c = value[pos];
  char other = c == kCR ? kLF : kCR;
  size_t length = pos + 1 < value.size() && value[pos + 1] == other ? 2 : 1;
  terminator = std::string(value.substr(pos, length));
  return static_cast<int>(pos) + 1;
}

// --- digit strings and big-endian integers -----------------------------------------------------

std::string StrToHex(std::string_view value) {
  std::string result;
  result.reserve(value.size() * 2);
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    result += kHexLower[b >> 4];
    result += kHexLower[b & 15];
  }
  return result;
}

std::string IntToBin(int value, int digits) {
  std::string result;
  if (value <= 0) {
    result = "0";
  } else {
    for (auto v = static_cast<unsigned>(value); v != 0; v >>= 1)
      result.insert(result.begin(), (v & 1) != 0 ? '1' : '0');
  }
  if (digits > 0 && result.size() < static_cast<size_t>(digits))
    result.insert(0, static_cast<size_t>(digits) - result.size(), '0');
  return result;
}

int BinToInt(std::string_view value) {
  uint32_t result = 0;
  for (char c : value) {
    if (c != '0' && c != '1') break;
    result = (result << 1) | static_cast<uint32_t>(c - '0');
  }
  return static_cast<int>(result);
}

std::string CodeInt(uint16_t value) {
  return {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}

namespace {

// Byte `offset` (0 = first) of a big-endian number at 1-based position `index`. The first byte
// counts only when the text is longer than `index`, the others whenever they exist.
uint32_t NumberByte(std::string_view value, int index, int offset) {
  int64_t position = static_cast<int64_t>(index) + offset; // 1-based
  auto size = static_cast<int64_t>(value.size());
  bool present = offset == 0 ? size > position : size >= position;
  if (position < 1 || !present) return 0;
  return static_cast<unsigned char>(value[static_cast<size_t>(position - 1)]);
}

} // namespace

uint16_t DecodeInt(std::string_view value, int index) {
  return static_cast<uint16_t>(NumberByte(value, index, 0) << 8 | NumberByte(value, index, 1));
}

std::string CodeLongInt(int32_t value) {
  auto v = static_cast<uint32_t>(value);
  return {static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xFF),
          static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

int32_t DecodeLongInt(std::string_view value, int index) {
  uint32_t result = 0;
  for (int offset = 0; offset < 4; ++offset)
    result = result << 8 | NumberByte(value, index, offset);
  return static_cast<int32_t>(result);
}

int32_t SwapBytes(int32_t value) {
  auto v = static_cast<uint32_t>(value);
  return static_cast<int32_t>((v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24));
}

// --- streams -----------------------------------------------------------------------------------

std::string ReadStrFromStream(TStream& stream, int64_t length) {
  // Read in bounded chunks: a length taken from the wire must not reserve memory the stream
  // cannot fill.
  constexpr int64_t kChunk = 64 * 1024;
  std::string result;
  while (length > 0) {
    int64_t chunk = std::min(length, kChunk);
    size_t old = result.size();
    result.resize(old + static_cast<size_t>(chunk));
    int64_t got = stream.Read(result.data() + old, chunk);
    if (got < 0) got = 0;
    result.resize(old + static_cast<size_t>(got));
    if (got == 0) break;
    length -= got;
  }
  return result;
}

void WriteStrToStream(TStream& stream, std::string_view text) {
  if (!text.empty()) stream.Write(text.data(), static_cast<int64_t>(text.size()));
}

// --- rarely used helpers -----------------------------------------------------------------------

bool IsBinaryString(std::string_view value) {
  for (size_t i = 0; i < value.size(); ++i) {
    auto b = static_cast<unsigned char>(value[i]);
    if (b >= 32 || b == 9) continue;
    if (b == 0 && i + 1 == value.size()) continue; // a C string's terminator
    return true;
  }
  return false;
}

void StringsTrim(TStringList& list) {
  while (!list.Empty() && list[list.Count() - 1].empty())
    list.Delete(list.Count() - 1);
}

std::string GetBetween(std::string_view open, std::string_view close, std::string_view value) {
  if (value.size() == open.size() + close.size() && value.starts_with(open) &&
      value.ends_with(close))
    return {};
  if (value.size() < open.size() + close.size() || open.empty() || close.empty())
    return std::string(value);
  size_t start = value.find(open);
  if (start == std::string_view::npos) return std::string(value);
  start += open.size();
  int depth = 1;
  for (size_t i = start; i < value.size();) {
    std::string_view rest = value.substr(i);
    if (rest.starts_with(close)) {
      if (--depth == 0) return std::string(value.substr(start, i - start));
      i += close.size();
    } else if (rest.starts_with(open)) {
      ++depth;
      i += open.size();
    } else {
      ++i;
    }
  }
  return std::string(value);
}

void HeadersToList(TStringList& list) {
  for (std::string& line : list) {
    size_t colon = line.find(':');
    if (colon != std::string::npos && colon < line.find('=')) line[colon] = '=';
  }
}

void ListToHeaders(TStringList& list) {
  for (std::string& line : list) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) line[eq] = ':';
  }
}

std::string PadString(std::string_view value, int length, char pad) {
  size_t size = length > 0 ? static_cast<size_t>(length) : 0;
  std::string result(value.substr(0, size));
  result.resize(size, pad);
  return result;
}

std::string XorString(std::string_view a, std::string_view b) {
  std::string result(a);
  for (size_t i = 0; i < result.size() && i < b.size(); ++i)
    result[i] = static_cast<char>(result[i] ^ b[i]);
  return result;
}

std::string GetTempFile(std::string_view dir, std::string_view prefix) {
  std::string path;
  if (!dir.empty()) {
    path = dir;
  } else {
    const char* tmp = std::getenv("TMPDIR");
    path = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  }
  if (path.back() != '/') path += '/';
  path += prefix;
  path += "XXXXXX";
  int fd = ::mkstemp(path.data());
  if (fd < 0) return {};
  ::close(fd);
  return path;
}

std::string DumpStr(std::string_view value) {
  return DumpWith(value, false);
}

std::string DumpExStr(std::string_view value) {
  return DumpWith(value, true);
}

void Dump(std::string_view value, const std::string& fileName) {
  WriteLineFile(fileName, DumpStr(value));
}

void DumpEx(std::string_view value, const std::string& fileName) {
  WriteLineFile(fileName, DumpExStr(value));
}

} // namespace netloom
