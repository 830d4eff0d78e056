// The top-level mail header (RFC 5322) as typed fields.
#include "net/mime/mess_header.h"

#include <algorithm>
#include <array>
#include <utility>

#include "net/base/text_util.h"
#include "net/mime/encoded_word.h"
#include "net/mime/mail_address.h"

namespace netloom {

namespace {

// The default mailer line, written when XMailer is empty.
constexpr std::string_view DefaultXMailer = "X-mailer: Netloom mail library (netloom project)";

// The header names DecodeHeader recognises, each with its colon: a name followed by blanks
// before the colon (the obsolete form of RFC 5322 section 4.5) is not one of them.
enum class THeaderField {
  XMailer,
  From,
  Subject,
  Organization,
  To,
  CC,
  Date,
  ReplyTo,
  MessageID,
  Priority,
  XPriority,
  XMSMailPriority,
  Mime
};

struct THeaderName {
  std::string_view Name;
  THeaderField Field;
};

constexpr std::array<THeaderName, 18> HeaderNames = {{
    {"X-MAILER:", THeaderField::XMailer},
    {"FROM:", THeaderField::From},
    {"SUBJECT:", THeaderField::Subject},
    {"ORGANIZATION:", THeaderField::Organization},
    {"TO:", THeaderField::To},
    {"CC:", THeaderField::CC},
    {"DATE:", THeaderField::Date},
    {"REPLY-TO:", THeaderField::ReplyTo},
    {"MESSAGE-ID:", THeaderField::MessageID},
    {"PRIORITY:", THeaderField::Priority},
    {"X-PRIORITY:", THeaderField::XPriority},
    {"X-MSMAIL-PRIORITY:", THeaderField::XMSMailPriority},
    // RFC 2045 section 3: the MIME fields of the top-level header describe its body; the MIME
    // part reads them, so they are neither fields here nor custom headers.
    {"MIME-VERSION:", THeaderField::Mime},
    {"CONTENT-TYPE:", THeaderField::Mime},
    {"CONTENT-DESCRIPTION:", THeaderField::Mime},
    {"CONTENT-DISPOSITION:", THeaderField::Mime},
    {"CONTENT-ID:", THeaderField::Mime},
    {"CONTENT-TRANSFER-ENCODING:", THeaderField::Mime},
}};

// The first word of a priority header's value, by name, lower case.
struct TPriorityName {
  std::string_view Name;
  TMessPriority Priority;
};

constexpr std::array<TPriorityName, 9> PriorityNames = {{
    {"urgent", MP_high},
    {"high", MP_high},
    {"highest", MP_high},
    {"normal", MP_normal},
    {"medium", MP_normal},
    {"low", MP_low},
    {"lowest", MP_low},
    {"no-priority", MP_low},
    {"non-urgent", MP_low},
}};

// The text after the first ':' of a header line, trimmed; empty when there is no ':'.
std::string HeaderValue(std::string_view Line) {
  const size_t Colon = Line.find(':');
  return Colon == std::string_view::npos ? std::string() : Trim(Line.substr(Colon + 1));
}

// Every CR LF, CR or LF of a line written as one blank. RFC 5322 section 2.2: a field body holds
// no CR or LF except in folding, so a line break inside a value would start a header line of its
// own (or end the header block) in the written message.
std::string OneLine(std::string Line) {
  if (Line.find_first_of("\r\n") == std::string::npos) return Line;
  std::string Result;
  Result.reserve(Line.size());
  for (size_t I = 0; I < Line.size(); ++I) {
    if (Line[I] == '\r' || Line[I] == '\n') {
      if (Line[I] == '\r' && I + 1 < Line.size() && Line[I + 1] == '\n') ++I;
      Result += ' ';
    } else {
      Result += Line[I];
    }
  }
  return Result;
}

// A text as RFC 2047 encoded words where it needs them. The charset is the first preferred one
// that carries the text (InlineCodeEx), but the preferred charsets hold no UTF-8 and are tried on
// the text's first kilobyte only: a text that none of them carries whole (a symbol, a mix of
// scripts) is written in UTF-8 instead of losing its characters to '?'.
std::string EncodeText(std::string_view Value, TMimeChar CharsetCode) {
  std::string Encoded = InlineCodeEx(Value, CharsetCode);
  if (Encoded == Value || InlineDecode(Encoded, CharsetCode) == Value) return Encoded;
  return InlineEncode(Value, CharsetCode, UTF_8);
}

// An address with its display name encoded (InlineEmailEx), in UTF-8 when that is the only way to
// keep the name whole, as in EncodeText.
std::string EncodeAddress(std::string_view Value, TMimeChar CharsetCode) {
  std::string Encoded = InlineEmailEx(Value, CharsetCode);
  const std::string Name = GetEmailDesc(Value);
  if (Name.empty() || GetEmailDesc(InlineDecode(Encoded, CharsetCode)) == Name) return Encoded;
  return '"' + InlineEncode(Name, CharsetCode, UTF_8) + "\" <" + GetEmailAddr(Value) + '>';
}

// Splits an address list at the commas outside double quotes (RFC 5322 section 3.4: a display
// name may be a quoted string holding commas) and adds every address, decoded, to List.
void AddAddresses(std::string_view Value, TMimeChar CharsetCode, TStringList& List) {
  TStringList Items;
  ParseParametersEx(Value, ",", Items);
  for (const std::string& Item : Items)
    if (std::string Address = InlineDecode(Item, CharsetCode); !Address.empty())
      List.Add(std::move(Address));
}

// The addresses of List, each with its display name written as encoded words, joined with ", ".
// An address that encodes to nothing is left out, as an empty list element is obsolete syntax
// (RFC 5322 section 4.4) that a writer must not produce.
std::string EncodeAddresses(const TStringList& List, TMimeChar CharsetCode) {
  std::string Result;
  for (const std::string& Item : List) {
    const std::string Encoded = EncodeAddress(Item, CharsetCode);
    if (Encoded.empty()) continue;
    if (!Result.empty()) Result += ", ";
    Result += Encoded;
  }
  return Result;
}

// The bare addresses of a decoded address list, joined with ", ". Reply-To is an address list
// (RFC 5322 section 3.6.2) and is held as one decoded text, where a display name that came in
// encoded words may hold a comma without quotes ("Doe, John <j@x>"): a piece with neither '@'
// nor '<' is such a name's first part, and goes with the piece after it.
std::string BareAddresses(std::string_view Value) {
  TStringList Items;
  ParseParametersEx(Value, ",", Items);
  std::string Result;
  std::string Pending;
  auto Flush = [&] {
    if (std::string Address = GetEmailAddr(Pending); !Address.empty()) {
      if (!Result.empty()) Result += ", ";
      Result += Address;
    }
    Pending.clear();
  };
  for (const std::string& Item : Items) {
    if (!Pending.empty()) Pending += ", ";
    Pending += Item;
    if (Item.find_first_of("@<") != std::string::npos) Flush();
  }
  Flush();
  return Result;
}

// The current local date and time.
TDateTime LocalNow() {
  return GetUTTime() + TimeZoneBias() / 1440.0;
}

} // namespace

TMessHeader::TMessHeader() : FCharsetCode(GetCurCP()) {}

TMessHeader::~TMessHeader() = default;

void TMessHeader::Clear() {
  FFrom.clear();
  FToList.Clear();
  FCCList.Clear();
  FSubject.clear();
  FOrganization.clear();
  FCustomHeaders.Clear();
  FDate = 0;
  FXMailer.clear();
  FReplyTo.clear();
  FMessageID.clear();
  FPriority = MP_unknown;
}

void TMessHeader::EncodeHeaders(TStringList& Value) {
  // The block is built top to bottom and the lines Value held go after it, in one pass: inserting
  // each line at the top would move every earlier line once per header line.
  TStringList Block;
  Block.SetCaseSensitive(Value.CaseSensitive());
  auto Write = [&Block](std::string Line) { Block.Add(OneLine(std::move(Line))); };

  Write("From: " + EncodeAddress(FFrom, FCharsetCode));
  if (std::string To = EncodeAddresses(FToList, FCharsetCode); !To.empty()) Write("To: " + To);
  if (!FSubject.empty()) Write("Subject: " + EncodeText(FSubject, FCharsetCode));
  // RFC 5322 section 3.6: the origination date is one of the two fields every message carries.
  if (FDate == 0) FDate = LocalNow();
  Write("Date: " + Rfc822DateTime(FDate));
  if (std::string CC = EncodeAddresses(FCCList, FCharsetCode); !CC.empty()) Write("CC: " + CC);
  if (!FOrganization.empty()) Write("Organization: " + EncodeText(FOrganization, FCharsetCode));
  // RFC 2045 section 4: the comment after the version number is allowed and ignored.
  Write("MIME-Version: 1.0 (produced by Netloom)");
  Write(FXMailer.empty() ? std::string(DefaultXMailer) : "X-mailer: " + FXMailer);
  if (!FMessageID.empty()) Write("Message-ID: <" + Trim(FMessageID) + ">");
  if (!FReplyTo.empty()) Write("Reply-To: " + BareAddresses(FReplyTo));
  // Three spellings, for the three families of mail readers that each look at one of them.
  if (FPriority == MP_high) {
    Write("Priority: urgent");
    Write("X-Priority: 1");
    Write("X-MSMAIL-Priority: High");
  } else if (FPriority == MP_low) {
    Write("Priority: non-urgent");
    Write("X-Priority: 5");
    Write("X-MSMAIL-Priority: low");
  }
  // A blank line would end the header block (RFC 5322 section 2.1) and push the lines after it
  // into the body.
  for (const std::string& Line : std::as_const(FCustomHeaders))
    if (!Trim(Line).empty()) Write(Line);

  Block.AddStrings(Value);
  Value = std::move(Block);
}

void TMessHeader::DecodeHeaders(const TStringList& Value) {
  Clear();
  Fpri = MP_unknown;
  Fxpri = MP_unknown;
  Fxmspri = MP_unknown;
  // NormalizeHeader never joins the list's last line: it counts on the empty line that ends a
  // header block (RFC 5322 section 2.1) to follow. A list that is all header gets that line here,
  // so that a field folded onto its last line is still read whole.
  const bool HasEnd =
      std::any_of(Value.begin(), Value.end(), [](const std::string& Line) { return Line.empty(); });
  TStringList Ended;
  if (!HasEnd) {
    Ended = Value;
    Ended.Add("");
  }
  const TStringList& Block = HasEnd ? Value : Ended;
  int Index = 0;
  // A line that is neither a field nor a continuation is the body's first line (RFC 5322
  // section 2.2), as for the MIME part that reads the same lines.
  while (Index < Block.Count() && !StartsBody(Block[Index])) {
    const std::string Line = NormalizeHeader(Block, Index);
    if (Line.empty()) break; // the empty line that ends the header block
    if (!DecodeHeader(Line)) FCustomHeaders.Add(Line);
  }
  // "Priority:" wins over "X-Priority:", which wins over "X-MSMAIL-Priority:".
  for (TMessPriority Said : {Fpri, Fxpri, Fxmspri}) {
    if (Said != MP_unknown) {
      FPriority = Said;
      break;
    }
  }
}

bool TMessHeader::DecodeHeader(const std::string& Value) {
  const THeaderName* Known = nullptr;
  for (const THeaderName& Entry : HeaderNames) {
    if (StartsText(Entry.Name, Value)) {
      Known = &Entry;
      break;
    }
  }
  if (Known == nullptr) return false;
  // Every name ends in its colon, so the value starts right after the name.
  const std::string Text = Trim(std::string_view(Value).substr(Known->Name.size()));
  switch (Known->Field) {
  case THeaderField::XMailer:
    FXMailer = Text;
    break;
  case THeaderField::From:
    FFrom = InlineDecode(Text, FCharsetCode);
    break;
  case THeaderField::Subject:
    FSubject = InlineDecode(Text, FCharsetCode);
    break;
  case THeaderField::Organization:
    FOrganization = InlineDecode(Text, FCharsetCode);
    break;
  case THeaderField::To:
    AddAddresses(Text, FCharsetCode, FToList);
    break;
  case THeaderField::CC:
    AddAddresses(Text, FCharsetCode, FCCList);
    break;
  case THeaderField::Date:
    FDate = DecodeRfcDateTime(Text);
    break;
  case THeaderField::ReplyTo:
    FReplyTo = InlineDecode(Text, FCharsetCode);
    break;
  case THeaderField::MessageID:
    FMessageID = GetEmailAddr(Text);
    break;
  case THeaderField::Priority:
    Fpri = ParsePriority(Value);
    break;
  case THeaderField::XPriority:
    Fxpri = ParsePriority(Value);
    break;
  case THeaderField::XMSMailPriority:
    Fxmspri = ParsePriority(Value);
    break;
  case THeaderField::Mime:
    break;
  }
  return true;
}

TMessPriority TMessHeader::ParsePriority(std::string_view Value) {
  // The value's first word: "X-Priority: 2 (High)" carries a comment after its number.
  std::string Word = HeaderValue(Value);
  Word.resize(std::min(Word.size(), Word.find_first_of(" \t")));
  if (!Word.empty() && Word.find_first_not_of("0123456789") == std::string::npos) {
    // A decimal number of any length: only 1 to 5 have a meaning, leading zeros allowed.
    const size_t First = Word.find_first_not_of('0');
    if (First == std::string::npos || First + 1 != Word.size()) return MP_unknown;
    switch (Word[First]) {
    case '1':
    case '2':
      return MP_high;
    case '3':
      return MP_normal;
    case '4':
    case '5':
      return MP_low;
    default:
      return MP_unknown;
    }
  }
  for (const TPriorityName& Entry : PriorityNames)
    if (SameText(Entry.Name, Word)) return Entry.Priority;
  return MP_unknown;
}

std::string TMessHeader::FindHeader(std::string_view Value) const {
  for (const std::string& Line : FCustomHeaders)
    if (StartsText(Value, Line)) return HeaderValue(Line);
  return {};
}

void TMessHeader::FindHeaderList(std::string_view Value, TStringList& HeaderList) const {
  HeaderList.Clear();
  for (const std::string& Line : FCustomHeaders)
    if (StartsText(Value, Line)) HeaderList.Add(HeaderValue(Line));
}

} // namespace netloom
