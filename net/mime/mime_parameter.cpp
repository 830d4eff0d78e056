// Header parameters in the forms of RFC 2231.
#include "net/mime/mime_parameter.h"

#include <optional>
#include <vector>

#include "net/base/string_list.h"
#include "net/base/text_util.h"

namespace netloom {

namespace {

// Continuations numbered from this on are ignored, so that hostile input cannot make the table of
// sections grow beyond a fixed size; real file names use a handful.
constexpr size_t MaxSections = 1000;

// One parameter of RFC 2231's forms, its value already unquoted.
struct TSection {
  bool Present = false;
  bool Extended = false; // written with '*' before the '=': percent-encoded
  std::string Text;
};

// What the attribute (the parameter's name, as written before '=') says about Name.
enum TAttributeForm { AF_OTHER, AF_SINGLE, AF_SECTION };

// Reads an attribute against Name: `Name*` is the single extended value; `Name*<n>` and
// `Name*<n>*` are section n, plain or extended. RFC 2231 section 7 allows "0" or a number
// without a leading zero; any other suffix, or a number from MaxSections on, is no form of Name.
TAttributeForm ReadAttribute(std::string_view Attribute, std::string_view Name, size_t& Number,
                             bool& Extended) {
  if (Attribute.size() <= Name.size() || Attribute[Name.size()] != '*' ||
      !StartsText(Name, Attribute))
    return AF_OTHER;
  std::string_view Suffix = Attribute.substr(Name.size() + 1);
  if (Suffix.empty()) return AF_SINGLE;
  Extended = Suffix.back() == '*';
  if (Extended) Suffix.remove_suffix(1);
  if (Suffix.empty() || (Suffix.front() == '0' && Suffix.size() > 1)) return AF_OTHER;
  // Checking the length first keeps the number from overflowing whatever the digits are.
  if (Suffix.size() > 3) return AF_OTHER;
  Number = 0;
  for (char C : Suffix) {
    if (C < '0' || C > '9') return AF_OTHER;
    Number = Number * 10 + static_cast<size_t>(C - '0');
  }
  static_assert(MaxSections <= 1000, "three digits must be enough to reach the cap");
  return Number < MaxSections ? AF_SECTION : AF_OTHER;
}

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return -1;
}

// RFC 2231 section 4: "%" and two hexadecimal digits stand for one byte. Unlike DecodeURL, a
// malformed or cut-off escape stays in the result as it is instead of ending it.
void AppendPercentDecoded(std::string& Result, std::string_view Text) {
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] == '%' && I + 2 < Text.size()) {
      const int High = HexDigit(Text[I + 1]);
      const int Low = HexDigit(Text[I + 2]);
      if (High >= 0 && Low >= 0) {
        Result += static_cast<char>(High << 4 | Low);
        I += 2;
        continue;
      }
    }
    Result += Text[I];
  }
}

// The character set to convert from, for the charset part of an extended value; nothing when the
// bytes are to be taken as they are (see the header).
std::optional<TMimeChar> SourceCharset(std::string_view Charset) {
  if (Charset.empty()) return std::nullopt;
  const TMimeChar Found = GetCPFromID(Charset);
  if (Found != ISO_8859_1) return Found;
  // GetCPFromID answers ISO 8859-1 both for the names of ISO 8859-1, for those of US-ASCII (which
  // the table files under the same identifier) and for every name it does not know: only the
  // table's own entries tell them apart.
  const std::string Upper = UpperCase(Charset);
  for (const TIconvEntry& Entry : IconvArr) {
    if (!FindIconvID(Upper, Entry.CharName)) continue;
    if (FindIconvID("US-ASCII", Entry.CharName)) return std::nullopt;
    return Entry.CharSet;
  }
  return std::nullopt;
}

} // namespace

std::string GetParameterRfc2231(std::string_view Value, std::string_view Name,
                                TMimeChar TargetCharset) {
  // The same split as GetParameter's: ';' outside double quotes, items trimmed.
  TStringList Items;
  ParseParameters(Value, Items);

  std::optional<std::string> Single;
  std::vector<TSection> Sections;
  for (const std::string& Item : Items) {
    const size_t Equal = Item.find('=');
    if (Equal == std::string::npos) continue;
    size_t Number = 0;
    bool Extended = false;
    const TAttributeForm Form =
        ReadAttribute(TrimRight(std::string_view(Item).substr(0, Equal)), Name, Number, Extended);
    if (Form == AF_OTHER) continue;
    // Extended values are no quoted-strings (RFC 2231 section 7), but senders quote them anyway
    // and readers unquote them, as they do plain values.
    std::string Text = UnquoteStr(Trim(std::string_view(Item).substr(Equal + 1)), '"');
    if (Form == AF_SINGLE) {
      if (!Single) Single = std::move(Text);
      continue;
    }
    if (Number >= Sections.size()) Sections.resize(Number + 1);
    TSection& Section = Sections[Number];
    if (Section.Present) continue;
    Section = {true, Extended, std::move(Text)};
  }

  // Section 0 is the first of the continued form; without it the form is unusable.
  const bool Continued = !Sections.empty() && Sections[0].Present;
  if (!Single && !Continued) return GetParameter(Value, Name);

  std::string_view First = Single ? std::string_view(*Single) : std::string_view(Sections[0].Text);
  const bool FirstExtended = Single || Sections[0].Extended;
  std::string_view Charset;
  if (FirstExtended) {
    // RFC 2231 section 4: charset "'" language "'" text, where either name may be empty but both
    // quotes must be there; without them the whole value is the text.
    const size_t Quote1 = First.find('\'');
    const size_t Quote2 = Quote1 == std::string_view::npos ? Quote1 : First.find('\'', Quote1 + 1);
    if (Quote2 != std::string_view::npos) {
      Charset = First.substr(0, Quote1);
      First.remove_prefix(Quote2 + 1);
    }
  }

  std::string Bytes;
  if (FirstExtended)
    AppendPercentDecoded(Bytes, First);
  else
    Bytes.append(First);
  if (!Single) {
    // RFC 2231 section 3: sections are numbered consecutively; the first missing number ends the
    // value and what follows the gap is ignored.
    for (size_t N = 1; N < Sections.size() && Sections[N].Present; ++N) {
      if (Sections[N].Extended)
        AppendPercentDecoded(Bytes, Sections[N].Text);
      else
        Bytes.append(Sections[N].Text);
    }
  }

  const std::optional<TMimeChar> From = SourceCharset(Charset);
  if (!From) return Bytes;
  return CharsetConversion(Bytes, *From, TargetCharset);
}

} // namespace netloom
