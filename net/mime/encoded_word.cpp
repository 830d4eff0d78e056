// Encoded words in header values (RFC 2047).
#include "net/mime/encoded_word.h"

#include <cstring>

#include "net/codec/transfer_codec.h"
#include "net/mime/mail_address.h"

namespace netloom {

namespace {

constexpr size_t NotFound = std::string_view::npos;

// The position of the '?' that closes the encoded word whose "=?" starts at Start, or NotFound.
// The first two '?' after "=?" close the charset and the encoding letter (RFC 2047 section 2), so
// only the third or a later one ends the word, and only when '=' follows it; a '?' inside the
// encoded text is thereby allowed.
size_t FindWordEnd(std::string_view Value, size_t Start) {
  if (Value.size() < 2) return NotFound;
  const char* Data = Value.data();
  const size_t Last = Value.size() - 1; // the '=' must fit before the end
  size_t Marks = 0;
  size_t Pos = Start + 2;
  while (Pos < Last) {
    auto Mark = static_cast<const char*>(std::memchr(Data + Pos, '?', Last - Pos));
    if (Mark == nullptr) return NotFound;
    Pos = static_cast<size_t>(Mark - Data);
    if (++Marks > 2 && Data[Pos + 1] == '=') return Pos;
    ++Pos;
  }
  return NotFound;
}

// True when Value holds only white space (bytes 32 and below), as Trim would leave it empty.
bool IsBlank(std::string_view Value) {
  for (char C : Value)
    if (static_cast<unsigned char>(C) > 32) return false;
  return true;
}

// Takes one encoded word "=?" charset "?" letter "?" text "?=" apart: the charset it names,
// its letter in upper case and the bytes its text decodes to. False for a word that is not well
// formed or has another letter than B or Q; such a word stays in the result as it was.
bool DecodeWordBytes(std::string_view Word, TMimeChar& From, char& Letter, std::string& Bytes) {
  const std::string_view Inner = Word.substr(2, Word.size() - 4);
  const size_t Mark = Inner.find('?');
  if (Mark == NotFound || Mark + 2 >= Inner.size() || Inner[Mark + 2] != '?') return false;
  // RFC 2231 section 5: charset "*" language; the language is of no use here.
  std::string_view Name = Inner.substr(0, Mark);
  Name = Name.substr(0, Name.find('*'));
  From = GetCPFromID(Name);
  Letter = Inner[Mark + 1];
  const std::string_view Text = Inner.substr(Mark + 3);
  if (Letter == 'B' || Letter == 'b') {
    Letter = 'B';
    Bytes = DecodeBase64(Text);
    return true;
  }
  if (Letter == 'Q' || Letter == 'q') {
    // RFC 2047 section 4.2: '_' stands for the blank, whatever the charset.
    std::string Spaced(Text);
    for (char& C : Spaced)
      if (C == '_') C = ' ';
    Letter = 'Q';
    Bytes = DecodeQuotedPrintable(Spaced);
    return true;
  }
  return false;
}

void AppendWord(std::string& Result, std::string_view Name, std::string_view Chunk) {
  if (!Result.empty()) Result += ' ';
  Result += "=?";
  Result += Name;
  Result += "?Q?";
  Result += Chunk;
  Result += "?=";
}

} // namespace

std::string InlineDecode(std::string_view Value, TMimeChar CP) {
  size_t Start = Value.find("=?");
  if (Start == NotFound) return std::string(Value);
  size_t End = FindWordEnd(Value, Start);
  // A value that opens an encoded word and never closes it is left alone as a whole.
  if (End == NotFound) return std::string(Value);

  std::string Result;
  Result.reserve(Value.size());
  // The decoded bytes of a run of adjacent words with the same charset and letter, converted
  // only when the run ends. RFC 2047 section 5 forbids splitting a multi-byte character between
  // words, but senders cut words by length, so the bytes of one character (a Shift_JIS or UTF-8
  // sequence, a JIS pair after its escape) do arrive in two words; read alone, each half would
  // be lost. Each word's bytes are copied once, so the walk stays linear.
  std::string Run;
  TMimeChar RunFrom = ISO_8859_1;
  char RunLetter = 0; // 0: no run
  auto EndRun = [&] {
    if (RunLetter != 0) Result += CharsetConversion(Run, RunFrom, CP);
    Run.clear();
    RunLetter = 0;
  };
  std::string Bytes;
  size_t Done = 0; // everything before Done has gone into Result or Run
  while (Start != NotFound && End != NotFound) {
    // RFC 2047 section 6.2: white space between adjacent encoded words is not displayed. Leading
    // white space before the first word goes the same way; other text keeps its blanks.
    const std::string_view Gap = Value.substr(Done, Start - Done);
    const bool Adjacent = IsBlank(Gap);
    const std::string_view Word = Value.substr(Start, End + 2 - Start);
    TMimeChar From = ISO_8859_1;
    char Letter = 0;
    if (!DecodeWordBytes(Word, From, Letter, Bytes)) {
      EndRun();
      if (!Adjacent) Result += Gap;
      Result += Word;
    } else {
      if (!Adjacent || From != RunFrom || Letter != RunLetter) {
        EndRun();
        if (!Adjacent) Result += Gap;
        RunFrom = From;
        RunLetter = Letter;
      }
      Run += Bytes;
    }
    Done = End + 2;
    Start = Value.find("=?", Done);
    if (Start != NotFound) End = FindWordEnd(Value, Start);
  }
  EndRun();
  Result += Value.substr(Done);
  return Result;
}

std::string InlineEncode(std::string_view Value, TMimeChar CP, TMimeChar MimeP) {
  const std::string Safe = EncodeSafeQuotedPrintable(CharsetConversion(Value, CP, MimeP));
  const std::string Name = GetIDFromCP(MimeP);
  std::string Result;
  std::string Chunk;
  for (char C : Safe) {
    if (C != ' ') {
      Chunk += C;
      continue;
    }
    // RFC 2047 section 4.2: the blank is written as '_'. Words are cut only at blanks, once they
    // pass 32 characters, which keeps each one well inside the 75 a line allows.
    Chunk += '_';
    if (Chunk.size() > 32) {
      AppendWord(Result, Name, Chunk);
      Chunk.clear();
    }
  }
  if (!Chunk.empty()) AppendWord(Result, Name, Chunk);
  return Result;
}

bool NeedInline(std::string_view Value) {
  static const TSpecials Unsafe = SpecialChar + NonAsciiChar - TSpecials{'_'};
  for (char C : Value)
    if (Unsafe.Contains(static_cast<unsigned char>(C))) return true;
  return false;
}

std::string InlineCodeEx(std::string_view Value, TMimeChar FromCP) {
  if (!NeedInline(Value)) return std::string(Value);
  return InlineEncode(Value, FromCP, IdealCharsetCoding(Value, FromCP, IdealCharsets));
}

std::string InlineCode(std::string_view Value) {
  return InlineCodeEx(Value, GetCurCP());
}

std::string InlineEmailEx(std::string_view Value, TMimeChar FromCP) {
  const std::string Name = GetEmailDesc(Value);
  const std::string Address = GetEmailAddr(Value);
  if (Name.empty()) return Address;
  return '"' + InlineCodeEx(Name, FromCP) + "\" <" + Address + '>';
}

std::string InlineEmail(std::string_view Value) {
  return InlineEmailEx(Value, GetCurCP());
}

} // namespace netloom
