/*
 * Checks how one part turns its content into body lines and its fields into header lines, and how
 * a tree of parts is joined into a single list of lines. The usual path is Fill for the fields and
 * content, EncodePart for the body, EncodePartHeader for the headers, and then ComposeParts on the
 * root, which takes in what the children hold. Replaced global allocation functions let one test
 * fail a chosen allocation in the middle of a composition. The last tests cover the table of file
 * extensions, the boundary text, and a tree that is composed and then read back through
 * DecomposeParts.
 */
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "net/codec/transfer_codec.h"
#include "net/mime/mime_part.h"

// Allocation failure injection for the composer's exception paths: while the countdown is above
// 0, the allocation that brings it to 0 throws.
namespace {
// At -1 the injection is off, because operator new counts down only from a value above 0. The
// countdown stops at 0, which is off too, so one setting fails one allocation: with 3, the first
// two succeed and the third throws.
long AllocationsBeforeFailure = -1;
} // namespace

// The replacements pair malloc with free themselves; after inlining, GCC sees free() of memory
// from operator new and warns.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Serves the whole test program, so it must act as a normal operator new while the countdown is
// off. A size of 0 is raised to 1 because malloc(0) may return null, which would be taken for a
// failure here.
void* operator new(std::size_t Size) {
  if (AllocationsBeforeFailure > 0 && --AllocationsBeforeFailure == 0) throw std::bad_alloc();
  if (void* Memory = std::malloc(Size == 0 ? 1 : Size)) return Memory;
  throw std::bad_alloc();
}
// Has to release with free, since the memory comes from malloc in the operator new above.
void operator delete(void* Memory) noexcept {
  std::free(Memory);
}
// The compiler may call this sized form in place of the one above, so both must be replaced
// together.
void operator delete(void* Memory, std::size_t) noexcept {
  std::free(Memory);
}

namespace netloom {
namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

// EncodePart writes this mark in front of converted UTF-8 text, and the reader leaves it there, so
// the round trip test expects it before the content.
const std::string Bom = "\xEF\xBB\xBF";

// A part ready for EncodePart: type and encoding through their setters, the content written
// into DecodedLines.
struct PartFields {
  // The tables fill these members by position, so their order is part of each row, and a row may
  // stop early and take the defaults for the rest.
  std::string Primary;
  std::string Encoding;
  TMimeChar Charset = ISO_8859_1;
  std::string Content;
  bool ConvertCharset = true;
  int MaxLineLength = 78;
};

// The content is handed over as UTF-8 bytes even when the part's charset is another one:
// converting it is left to EncodePart. The size is passed along, so zero bytes in the content are
// kept.
void Fill(TMimePart& Part, const PartFields& Fields) {
  Part.SetPrimary(Fields.Primary);
  Part.SetEncoding(Fields.Encoding);
  Part.SetCharsetCode(Fields.Charset);
  Part.SetConvertCharset(Fields.ConvertCharset);
  Part.SetMaxLineLength(Fields.MaxLineLength);
  Part.DecodedLines().Write(Fields.Content.data(), static_cast<int64_t>(Fields.Content.size()));
}

// Returns the lines by value, because the part they come from ends with this function.
Lines Encoded(const PartFields& Fields) {
  TMimePart Part;
  Fill(Part, Fields);
  Part.EncodePart();
  return std::as_const(Part).PartBody().Items();
}

// The same count and seed give the same bytes in each run, since the C++ standard fixes the
// sequence of mt19937. A failing case can therefore be repeated.
std::string Bytes(size_t Count, uint32_t Seed) {
  std::mt19937 Generator(Seed);
  std::string Result(Count, '\0');
  for (char& Byte : Result)
    Byte = static_cast<char>(Generator() & 0xFF);
  return Result;
}

// --- EncodePart ----------------------------------------------------------------------------------

TEST(EncodePart, BodyLinesByTypeAndEncoding) {
  // The primary type decides how content is cut. Text, multipart and message content is split at
  // line ends, while binary content is not split at its CR and LF bytes. UCS-2 text is the
  // exception among texts: the character U+010D is stored as the bytes 01 0D, and a split at that
  // 0D would tear it apart.
  struct Case {
    const char* Name;
    PartFields Fields;
    // Binary content in quoted-printable closes with a soft break, as in "a=3Db=0D=0Ac=". The '='
    // cancels the line end that follows the last body line, so a decoder does not add a newline
    // the content never had. This is also why empty binary content gives the line "=".
    Lines Expected;
  } Cases[] = {
      {"UTF-8 text gets its byte order mark first",
       {"text", "quoted-printable", UTF_8, "\xC3\xA9"},
       {"=EF=BB=BF=C3=A9"}},
      {"text is converted into the part's charset",
       {"text", "quoted-printable", ISO_8859_1, "\xC3\xA9t\xC3\xA9"},
       {"=E9t=E9"}},
      {"without conversion the bytes stay as given",
       {"text", "quoted-printable", UTF_8, "\xC3\xA9", false},
       {"=C3=A9"}},
      {"7bit text is neither converted nor marked",
       {"text", "7bit", UTF_8, "\xC3\xA9\n"},
       {"\xC3\xA9"}},
      {"8bit text splits at CR LF, LF and CR and keeps empty lines",
       {"text", "8bit", ISO_8859_1, "a\r\nb\rc\n\nd\n"},
       {"a", "b", "c", "", "d"}},
      {"quoted-printable keeps empty lines",
       {"text", "quoted-printable", ISO_8859_1, "a\n\nb"},
       {"a", "", "b"}},
      {"a blank or tab at the end of a quoted-printable line is escaped",
       {"text", "quoted-printable", ISO_8859_1, "a \nb\t\n c"},
       {"a=20", "b=09", " c"}},
      {"UCS-2 text holds CR and LF bytes that are not line ends: written as Base64",
       {"text", "quoted-printable", UCS_2, "\xC4\x8D\n"},
       {"/v8BDQAK"}},
      {"binary is one line; CR and LF are escaped; a soft break closes it",
       {"application", "quoted-printable", ISO_8859_1, "a=b\r\nc"},
       {"a=3Db=0D=0Ac="}},
      {"empty binary in quoted-printable is one soft break",
       {"application", "quoted-printable", ISO_8859_1, ""},
       {"="}},
      {"binary 8bit stays one line", {"application", "8bit", UTF_8, "x\ny"}, {"x\ny"}},
      {"binary is never converted", {"image", "8bit", UTF_8, "\xC3"}, {"\xC3"}},
      {"empty binary in Base64 has no lines", {"application", "base64", UTF_8, ""}, {}},
      {"multipart content is taken as lines",
       {"multipart", "base64", UTF_8, "p1\r\np2\n"},
       {"p1", "p2"}},
      {"message content is taken as lines",
       {"message", "quoted-printable", UTF_8, "Subject: x\r\n\r\nbody"},
       {"Subject: x", "", "body"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(Encoded(C.Fields), C.Expected);
  }
}

// 54 bytes make 72 Base64 characters (54 / 3 * 4). (Size + 53) / 54 rounds the line count up: 100
// bytes give 2 lines, 162 give exactly 3 and 53 give 1. Since 54 is a multiple of 3, no full line
// needs padding inside the data, and the joined lines equal one unbroken encoding.
TEST(EncodePart, Base64LinesHold54BytesEach) {
  for (size_t Size : {100u, 162u, 53u}) {
    SCOPED_TRACE(Size);
    const std::string Content = Bytes(Size, 7);
    const Lines Body = Encoded({"application", "base64", UTF_8, Content});
    ASSERT_EQ(Body.size(), (Size + 53) / 54);
    std::string Joined;
    for (size_t I = 0; I < Body.size(); ++I) {
      if (I + 1 < Body.size()) {
        EXPECT_EQ(Body[I].size(), 72u);
      }
      Joined += Body[I];
    }
    EXPECT_EQ(Joined, EncodeBase64(Content));
  }
  // The second line holds the remaining 46 bytes, which need 16 groups of four characters, the
  // last one padded: 64.
  const Lines Hundred = Encoded({"application", "base64", UTF_8, Bytes(100, 1)});
  ASSERT_EQ(Hundred.size(), 2u);
  EXPECT_EQ(Hundred[1].size(), 64u);
}

TEST(EncodePart, UuAndXxAreWrittenAsBase64) {
  for (const char* Name : {"x-uu", "X-XX"}) {
    SCOPED_TRACE(Name);
    TMimePart Part;
    Fill(Part, {"application", Name, UTF_8, "hello"});
    // The header may be built before the body: it already announces what the body will be.
    Part.EncodePartHeader();
    EXPECT_EQ(std::as_const(Part).Headers()[1], "Content-Transfer-Encoding: Base64");
    // Encoding the body also changes the part's encoding code to Base64, so a header built after
    // it names the same encoding as the one built before it.
    Part.EncodePart();
    EXPECT_EQ(Part.EncodingCode(), ME_BASE64);
    EXPECT_EQ(std::as_const(Part).PartBody().Items(), Lines{"aGVsbG8="});
    Part.EncodePartHeader();
    EXPECT_EQ(std::as_const(Part).Headers()[1], "Content-Transfer-Encoding: Base64");
  }
}

TEST(EncodePart, QuotedPrintableFolding) {
  const std::string Letters(200, 'a');
  // The limit counts the characters before the soft break: 200 letters at 78 give 78, 78 and 44,
  // and the cut lines are 79 long. With "abcdefgh" and the escape =E9 the line would have 11
  // characters against a limit of 10, so the escape moves to the next line whole. At limit 20 the
  // twentieth character is a blank, and the cut goes before it, so that the line does not end in
  // one.
  struct Case {
    const char* Name;
    std::string Content;
    int MaxLineLength;
    Lines Expected;
  } Cases[] = {
      {"letters are cut at the limit with a soft break",
       Letters,
       78,
       {std::string(78, 'a') + "=", std::string(78, 'a') + "=", std::string(44, 'a')}},
      {"a cut goes before the last blank and the rest starts with it",
       "aaaa bbbb cccc dddd eeee ffff",
       20,
       {"aaaa bbbb cccc dddd=", " eeee ffff"}},
      {"a cut goes before an escape that would not fit", "abcdefgh\xE9", 10, {"abcdefgh=", "=E9"}},
      {"an escape at the front is kept whole and the cut is at the limit",
       "=abcdefg",
       5,
       {"=3Dab=", "cdefg"}},
      {"a line as long as the limit is cut once", "abcde", 5, {"abcde"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Conversion is off so that the byte E9 reaches the encoder as it is. Read as UTF-8 it would
    // be the start of an unfinished sequence.
    EXPECT_EQ(Encoded({"text", "quoted-printable", ISO_8859_1, C.Content, false, C.MaxLineLength}),
              C.Expected);
  }
}

// Whatever the limit, quoted-printable lines end, never split an escape, stay within the limit
// (at least 3, the length of one escape) plus the soft break, and decode to the content.
TEST(EncodePart, QuotedPrintableRoundTripsForAnyLimit) {
  const std::string Binary = Bytes(2000, 3);
  std::string Text;
  for (int I = 0; I < 300; ++I)
    Text += "line " + std::to_string(I) + (I % 7 == 0 ? "" : " =\xC3\xA9 tail  ") +
            std::string(static_cast<size_t>(I % 90), 'x') + "\n";
  for (int Limit : {-10, 0, 1, 2, 3, 4, 7, 76, 78, 500}) {
    for (const char* Primary : {"application", "text"}) {
      SCOPED_TRACE(std::to_string(Limit) + " " + Primary);
      // The s suffix makes this a comparison of text. Two plain character pointers would be
      // compared by address.
      const bool IsText = Primary == "text"s;
      TMimePart Part;
      Fill(Part, {Primary, "quoted-printable", ISO_8859_1, IsText ? Text : Binary, false, Limit});
      Part.EncodePart();
      const TStringList& Body = std::as_const(Part).PartBody();
      // A limit below 3 counts as 3, since an escape has to fit on a line. The added 1 is the soft
      // break, so a limit of -10 allows lines of 4 characters.
      const size_t Max = static_cast<size_t>(std::max(Limit, 3)) + 1;
      for (const std::string& Line : Body) {
        ASSERT_LE(Line.size(), Max) << Line;
        // Steps from one '=' to the next. One in the last place is the soft break and ends the
        // search; any other has to open an escape with two hex digits, which are then skipped.
        for (size_t Pos = Line.find('='); Pos != std::string::npos; Pos = Line.find('=', Pos + 1)) {
          if (Pos + 1 == Line.size()) break; // the soft line break
          // Asserted first, so that reading the two digits below stays inside the line.
          ASSERT_LE(Pos + 3, Line.size()) << "split escape in " << Line;
          ASSERT_TRUE(std::isxdigit(static_cast<unsigned char>(Line[Pos + 1])) &&
                      std::isxdigit(static_cast<unsigned char>(Line[Pos + 2])))
              << Line;
          Pos += 2;
        }
        if (!Line.empty()) {
          // Blanks at the end of a line may be removed on the way, so they have to be escaped or
          // moved to the next line.
          EXPECT_NE(Line.back(), ' ');
        }
      }
      EXPECT_EQ(DecodeQuotedPrintable(Body.Text()), IsText ? Text : Binary);
    }
  }
}

// --- EncodePartHeader ----------------------------------------------------------------------------

struct HeaderFields {
  // Rows are filled by position and may stop early; what they leave out is an empty string, and
  // the charset is then ISO_8859_1.
  std::string Primary{}, Secondary{}, Encoding{};
  TMimeChar Charset = ISO_8859_1;
  std::string FileName{}, Disposition{}, ContentID{}, Description{}, Boundary{};
};

// No body is encoded here, so the expected lines come from the fields alone.
Lines HeaderLines(const HeaderFields& Fields) {
  TMimePart Part;
  Part.SetPrimary(Fields.Primary);
  Part.SetSecondary(Fields.Secondary);
  Part.SetEncoding(Fields.Encoding);
  Part.SetCharsetCode(Fields.Charset);
  Part.SetFileName(Fields.FileName);
  Part.SetDisposition(Fields.Disposition);
  Part.SetContentID(Fields.ContentID);
  Part.SetDescription(Fields.Description);
  Part.SetBoundary(Fields.Boundary);
  Part.EncodePartHeader();
  return std::as_const(Part).Headers().Items();
}

TEST(EncodePartHeader, LinesInOrderWithQuotedNames) {
  // The lines come in a fixed order: type, transfer encoding, id, disposition, description. One
  // without a value is left out, but an empty encoding is still written as 7bit. Multipart and
  // message parts get no transfer encoding line, even when an encoding was set. A file name is
  // written twice: quoted, with inner double quotes doubled, and in the RFC 2231 form, where a
  // blank becomes %20 and ';' becomes %3B.
  struct Case {
    const char* Name;
    HeaderFields Fields;
    Lines Expected;
  } Cases[] = {
      {"every line, a file name with double quotes",
       {"application", "pdf", "base64", UTF_8, "my \"best\" file.pdf", "ATTACHMENT", "id1@host",
        "Attached file"},
       {"Content-type: application/pdf; name=\"my \"\"best\"\" file.pdf\"",
        "Content-Transfer-Encoding: Base64", "Content-ID: <id1@host>",
        "Content-Disposition: attachment; FileName=\"my \"\"best\"\" file.pdf\"; FileName*= "
        "UTF-8''my%20%22best%22%20file.pdf",
        "Content-Description: Attached file"}},
      {"text: charset and a UTF-8 file name; RFC 2231 escapes the ';'",
       {"text", "plain", "quoted-printable", UTF_8, "r\xC3\xA9sum\xC3\xA9;1.txt", "inline"},
       {"Content-type: text/plain; charset=UTF-8; name=\"r\xC3\xA9sum\xC3\xA9;1.txt\"",
        "Content-Transfer-Encoding: Quoted-printable",
        "Content-Disposition: inline; FileName=\"r\xC3\xA9sum\xC3\xA9;1.txt\"; FileName*= "
        "UTF-8''r%C3%A9sum%C3%A9%3B1.txt"}},
      {"multipart without subtype: mixed, boundary quoted, no transfer encoding",
       {"multipart", "", "base64", UTF_8, "", "", "", "", "b1=_x"},
       {"Content-type: multipart/mixed; boundary=\"b1=_x\""}},
      {"message without subtype", {"message", "", "8bit", UTF_8}, {"Content-type: message/rfc822"}},
      {"binary without subtype",
       {"application", "", "7bit"},
       {"Content-type: application/octet-stream", "Content-Transfer-Encoding: 7bit"}},
      {"text without subtype, 8bit, the charset by code",
       {"TEXT", "", "8bit", ISO_8859_2},
       {"Content-type: TEXT/plain; charset=ISO-8859-2", "Content-Transfer-Encoding: 8bit"}},
      {"a content id read with its brackets is not bracketed twice",
       {"image", "png", "base64", UTF_8, "", "", "<logo@x>"},
       {"Content-type: image/png", "Content-Transfer-Encoding: Base64", "Content-ID: <logo@x>"}},
      {"a disposition without a file name",
       {"text", "html", "", UTF_8, "", "Inline"},
       {"Content-type: text/html; charset=UTF-8", "Content-Transfer-Encoding: 7bit",
        "Content-Disposition: inline"}},
      {"an empty primary type is named after its class",
       {"", "", "7bit"},
       {"Content-type: application/octet-stream", "Content-Transfer-Encoding: 7bit"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(HeaderLines(C.Fields), C.Expected);
  }
}

// The defaults are written back into the part and not just into the header line. The boundary
// needs this: ComposeParts has to write delimiter lines with the same text the header announced.
TEST(EncodePartHeader, FillsEmptySubtypeAndBoundaryIntoTheFields) {
  TMimePart Part;
  Part.SetPrimary("multipart");
  Part.EncodePartHeader();
  EXPECT_EQ(Part.Secondary(), "mixed");
  ASSERT_FALSE(Part.Boundary().empty());
  EXPECT_EQ(std::as_const(Part).Headers().Items(),
            Lines{"Content-type: multipart/mixed; boundary=\"" + Part.Boundary() + "\""});
}

// --- ComposeParts --------------------------------------------------------------------------------

// Header folding: whatever the limit, the pieces join back into the line, every continuation
// starts with a blank, and a piece is longer than the limit only when it holds no blank to cut
// at.
TEST(ComposeParts, HeaderFoldingKeepsTheLineForAnyLimit) {
  const std::string Header =
      "Content-type: application/octet-stream; name=\"a rather long file name, with a comma "
      "and blanks.bin\"; x-extra=yes,  no;;  ; , end";
  // 1000 is more than the header's length, so it covers the line that needs no cut. The values at
  // and below 0 must still end and lose nothing.
  for (int Limit : {-1, 0, 1, 2, 5, 20, 40, 78, 1000}) {
    SCOPED_TRACE(Limit);
    TMimePart Part;
    Part.SetMaxLineLength(Limit);
    Part.Headers().Add(Header);
    Part.ComposeParts();
    const Lines Out = std::as_const(Part).Lines().Items();
    // At least one piece of the header, and the empty line that closes the header even though the
    // part has no body.
    ASSERT_GE(Out.size(), 2u);
    EXPECT_EQ(Out.back(), "");
    std::string Joined;
    for (size_t I = 0; I + 1 < Out.size(); ++I) {
      const std::string& Piece = Out[I];
      ASSERT_FALSE(Piece.empty());
      if (I > 0) {
        EXPECT_EQ(Piece.front(), ' ') << Piece;
      }
      // Without std::max a negative limit would turn into a huge size_t, and the check below would
      // not be reached for it.
      if (Piece.size() > static_cast<size_t>(std::max(Limit, 0))) {
        // The search starts at 1 because the blank that opens a continuation is no place to cut: a
        // cut there would leave an empty piece.
        EXPECT_EQ(Piece.find(' ', 1), std::string::npos) << Piece;
      }
      Joined += Piece;
    }
    EXPECT_EQ(Joined, Header);
  }
}

TEST(ComposeParts, HeaderFoldingPrefersSemicolonThenCommaThenBlank) {
  // The first row has two "; " within its 45 characters, and the later one is used, after 40
  // characters. The blank goes to the next piece, where it marks the continuation. In the row with
  // limit 8, "Subject:" fills the limit, so the cut is at the first blank after it; the long word
  // that follows has no blank inside and runs over the limit.
  struct Case {
    const char* Name;
    std::string Header;
    int MaxLineLength;
    Lines Expected;
  } Cases[] = {
      {"after the last \"; \" within the limit",
       "Content-type: text/plain; charset=UTF-8; name=\"report.txt\"",
       45,
       {"Content-type: text/plain; charset=UTF-8;", " name=\"report.txt\""}},
      {"after \", \" when there is no \"; \"",
       "X-List: alpha beta, gamma delta",
       25,
       {"X-List: alpha beta,", " gamma delta"}},
      {"before the last blank otherwise",
       "Subject: one two three four",
       20,
       {"Subject: one two", " three four"}},
      {"at the first blank when the limit holds none",
       "Subject: averyveryverylongword and more",
       8,
       {"Subject:", " averyveryverylongword", " and", " more"}},
      {"a line without blanks stays whole",
       "X:" + std::string(100, 'z'),
       10,
       {"X:" + std::string(100, 'z')}},
      {"a line shorter than the limit stays whole", "Subject: hi", 12, {"Subject: hi"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TMimePart Part;
    Part.SetMaxLineLength(C.MaxLineLength);
    Part.Headers().Add(C.Header);
    Part.ComposeParts();
    // The empty line that ends the header is the same for each row, so the table leaves it out and
    // it is added here.
    Lines Expected = C.Expected;
    Expected.push_back("");
    EXPECT_EQ(std::as_const(Part).Lines().Items(), Expected);
  }
}

// Megabyte header lines: folding works over the remaining text without copying it per piece.
TEST(ComposeParts, FoldsVeryLongHeaderLines) {
  std::string Parameters = "X-Params: a=1";
  // 2u << 20 is 2097152, so both lines are over two million characters long. With a copy of the
  // remaining text for each piece, the time would grow with the square of that length.
  while (Parameters.size() < (2u << 20))
    Parameters += "; a=1";
  const std::string Words = "X-Words:" + std::string(2u << 20, 'w') + " end";
  TMimePart Part;
  Part.Headers().Add(Parameters);
  Part.Headers().Add(Words);
  Part.ComposeParts();
  const TStringList& Out = std::as_const(Part).Lines();
  std::string Joined;
  // The pieces of the first header come first. rfind with position 0 looks only at the start of a
  // line, so the loop stops at the first piece of the second header.
  for (int I = 0; I < Out.Count() && Out[I].rfind("X-Words:", 0) != 0; ++I) {
    EXPECT_LT(Out[I].size(), 78u);
    Joined += Out[I];
  }
  EXPECT_EQ(Joined, Parameters);
  // Counted from the end: the empty line is last, " end" stands before it, and before that the
  // long word, which is the whole header less the four characters of " end".
  EXPECT_EQ(Out[Out.Count() - 3].size(), Words.size() - 4);
  EXPECT_EQ(Out[Out.Count() - 2], " end");
}

TEST(ComposeParts, MultipartWithPreambleChildrenAndEpilogue) {
  TMimePart Root;
  Root.SetPrimary("multipart");
  Root.SetSecondary("mixed");
  Root.SetBoundary("B");
  Root.EncodePartHeader();
  // Each list has its own place in the output: PrePart before the first delimiter, PostPart after
  // the closing "--B--", and the root's own PartBody after that.
  Root.PrePart().Add("preamble");
  Root.PostPart().Add("post");
  Root.PartBody().Add("epilogue");

  TMimePart& Text = *Root.AddSubPart();
  Fill(Text, {"text", "7bit", ISO_8859_1, "hello\nworld\n"});
  Text.EncodePart();
  Text.EncodePartHeader();
  TMimePart& Empty = *Root.AddSubPart();
  Empty.Headers().Add("Content-type: text/plain");
  Empty.Headers().Add(""); // an empty header line would end the header early: it is dropped

  Root.ComposeParts();
  EXPECT_EQ(std::as_const(Root).Lines().Items(),
            (Lines{"Content-type: multipart/mixed; boundary=\"B\"", "", "preamble", "--B",
                   "Content-type: text/plain; charset=ISO-8859-1",
                   "Content-Transfer-Encoding: 7bit", "", "hello", "world", "--B",
                   "Content-type: text/plain", "", "--B--", "post", "epilogue"}));
  // Composing the root also fills the child's own Lines, with its headers and body but without the
  // delimiters around them.
  EXPECT_EQ(std::as_const(Text).Lines().Items(),
            (Lines{"Content-type: text/plain; charset=ISO-8859-1",
                   "Content-Transfer-Encoding: 7bit", "", "hello", "world"}));
}

TEST(ComposeParts, MessageWritesItsChildOrElseItsBody) {
  TMimePart Message;
  Fill(Message, {"message", "", UTF_8, "Subject: kept\n\nbody\n"});
  Message.EncodePart();
  Message.EncodePartHeader();
  Message.ComposeParts();
  EXPECT_EQ(std::as_const(Message).Lines().Items(),
            (Lines{"Content-type: message/rfc822", "", "Subject: kept", "", "body"}));

  // Once there is a child, it is written in place of the message's own body, so "Subject: kept" is
  // gone from the result. The second composition replaces the lines of the first.
  TMimePart& Inner = *Message.AddSubPart();
  Inner.Headers().Add("Subject: inner");
  Inner.PartBody().Add("inner body");
  Message.ComposeParts();
  EXPECT_EQ(std::as_const(Message).Lines().Items(),
            (Lines{"Content-type: message/rfc822", "", "Subject: inner", "", "inner body"}));
}

// A tree whose composition takes both ways of moving a body: small bodies after much written
// text, and a binary body longer than everything written before it, whose list is full (256
// lines), so that taking in more lines has to grow it. The embedded message's body shares its
// lines with another list.
struct ComposeTree {
  TMimePart Root;
  // The tests pick parts by index: 0 is the text, 1 the inner multipart, 2 the binary part and 4
  // the message. The pointers lead into Root's tree and to Root itself, so they would not follow
  // this object if it were copied or moved.
  std::vector<TMimePart*> Parts;
  TStringList SharedBody{"c body", "c end"};

  ComposeTree() {
    Root.SetPrimary("multipart");
    Root.SetBoundary("R");
    Root.EncodePartHeader();
    Root.PrePart().Add("pre");
    Root.PostPart().Add("post");
    TMimePart& Text = *Root.AddSubPart();
    Fill(Text, {"text", "7bit", ISO_8859_1, "a1\na2\n"});
    TMimePart& Inner = *Root.AddSubPart();
    Inner.SetPrimary("multipart");
    Inner.SetBoundary("S");
    TMimePart& Binary = *Inner.AddSubPart();
    // 256 * 54 bytes give exactly 256 body lines, as a Base64 line holds 54 bytes.
    Fill(Binary, {"application", "base64", UTF_8, Bytes(256 * 54, 5)});
    TMimePart& Small = *Inner.AddSubPart();
    Fill(Small, {"text", "quoted-printable", ISO_8859_1, "b2\n"});
    TMimePart& Message = *Root.AddSubPart();
    Message.SetPrimary("message");
    TMimePart& Embedded = *Message.AddSubPart();
    Embedded.Headers().Add("Subject: c");
    Embedded.PartBody() = SharedBody;
    Parts = {&Text, &Inner, &Binary, &Small, &Message};
    for (TMimePart* Part : Parts) {
      Part->EncodePart();
      Part->EncodePartHeader();
    }
    // Added after the loop because they do not go through the encoders: Embedded already has its
    // header and body lines, and Root's header was built above. They are in the list so that
    // Bodies() covers them.
    Parts.push_back(&Embedded);
    Parts.push_back(&Root);
  }

  // Copies the body lines, so a result taken before a composition can be compared with one taken
  // after it.
  std::vector<Lines> Bodies() const {
    std::vector<Lines> Result;
    for (const TMimePart* Part : Parts)
      Result.push_back(Part->PartBody().Items());
    return Result;
  }
};

TEST(ComposeParts, RepeatedCompositionKeepsBodiesAndChildLines) {
  ComposeTree Tree;
  const std::vector<Lines> Bodies = Tree.Bodies();
  // Makes sure that the tree still holds the full list it was designed around. With another line
  // length the case would otherwise drop out unnoticed.
  ASSERT_EQ(Bodies[2].size(), 256u);
  Tree.Root.ComposeParts();
  const Lines First = std::as_const(Tree.Root).Lines().Items();
  EXPECT_EQ(Tree.Bodies(), Bodies);

  // Each child's Lines are what composing a copy of it alone gives, and stand in the root's.
  for (TMimePart* Part : {Tree.Parts[0], Tree.Parts[1], Tree.Parts[2], Tree.Parts[4]}) {
    TMimePart Copy;
    // The copy is composed without a parent, so its lines cannot depend on the work done for the
    // root.
    Copy.AssignSubParts(*Part);
    Copy.ComposeParts();
    const Lines Own = std::as_const(*Part).Lines().Items();
    EXPECT_EQ(Own, std::as_const(Copy).Lines().Items());
    // The child's lines must stand in the root's output as one unbroken run, not just somewhere
    // among the others.
    EXPECT_NE(std::search(First.begin(), First.end(), Own.begin(), Own.end()), First.end());
  }

  // Starts from the bodies the first composition left behind. If one had been moved away or the
  // old output kept, the lines would differ.
  Tree.Root.ComposeParts();
  EXPECT_EQ(std::as_const(Tree.Root).Lines().Items(), First);
  EXPECT_EQ(Tree.Bodies(), Bodies);

  // Changing the composed lines changes neither a body nor a child's lines.
  const Lines BinaryLines = std::as_const(*Tree.Parts[2]).Lines().Items();
  // Writes through the root's composed strings. If a body or a child's list still shared them, the
  // change would show there in the two checks below.
  for (std::string& Line : Tree.Root.Lines())
    Line = "changed";
  EXPECT_EQ(Tree.Bodies(), Bodies);
  EXPECT_EQ(std::as_const(*Tree.Parts[2]).Lines().Items(), BinaryLines);
}

// Whichever allocation fails during composition, every body is left whole.
TEST(ComposeParts, AllocationFailureLosesNoBody) {
  long Failures = 0;
  // Each pass fails one allocation later than the pass before it, on a new tree, so that all start
  // from the same state. The loop ends with the first pass that completes, when the countdown is
  // higher than the number of allocations a composition makes.
  for (long Countdown = 1;; ++Countdown) {
    ComposeTree Tree;
    const std::vector<Lines> Bodies = Tree.Bodies();
    bool Failed = false;
    // Set only after the tree and the copy of its bodies are built, and switched off again before
    // the bodies are compared, because those steps allocate too and would take the failure meant
    // for ComposeParts.
    AllocationsBeforeFailure = Countdown;
    try {
      Tree.Root.ComposeParts();
    } catch (const std::bad_alloc&) {
      Failed = true;
    }
    AllocationsBeforeFailure = -1;
    const std::vector<Lines> After = Tree.Bodies();
    for (size_t Index = 0; Index < Bodies.size(); ++Index)
      ASSERT_TRUE(After[Index] == Bodies[Index])
          << "body of part " << Index << " changed by a failure at allocation " << Countdown;
    if (!Failed) break;
    ++Failures;
  }
  // The injection took effect (a vacuous pass otherwise).
  EXPECT_GT(Failures, 0);
}

// --- MimeTypeFromExt, ExtFromMimeType and GenerateBoundary ---------------------------------------

TEST(MimeTypeFromExt, ByExtensionOfTheLastPathComponent) {
  // The extension is the text after the last dot of the last path component, with '/' and '\\'
  // both ending a component and case ignored. A component without a dot is looked up whole: "jpg"
  // is found, while "dir.gif/readme" looks for "readme" and falls back to
  // application/octet-stream.
  struct Case {
    const char* Value;
    const char* Primary;
    const char* Secondary;
  } Cases[] = {
      {"photo.jpeg", "image", "JPEG"},
      {"archive.tar.gz", "application", "octet-stream"},
      {"jpg", "image", "JPEG"},
      {"GIF", "image", "GIF"},
      {".png", "image", "PNG"},
      {"music/Song.Mp3", "audio", "mpeg"},
      {"C:\\Docs\\letter.DOC", "application", "MSWord"},
      {"report.wpd", "application", "Wordperfect5.1"},
      {"clip.qt", "video", "quicktime"},
      {"dir.gif/readme", "application", "octet-stream"},
      {"name.", "application", "octet-stream"},
      {"", "application", "octet-stream"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Value);
    TMimePart Part;
    // The part starts as text/plain, so a name that matches nothing has to overwrite both fields
    // and not just leave them, and the type code has to change along with them.
    Part.SetPrimary("text");
    Part.SetSecondary("plain");
    Part.MimeTypeFromExt(C.Value);
    EXPECT_EQ(Part.Primary(), C.Primary);
    EXPECT_EQ(Part.Secondary(), C.Secondary);
    EXPECT_EQ(Part.PrimaryCode(), MP_BINARY);
  }
}

// The free function is the table the part uses, as one "primary/subtype" text.
TEST(MimeTypeFromExt, FreeFunctionGivesPrimaryAndSubtypeInOneText) {
  const std::pair<const char*, const char*> Cases[] = {
      {"report.pdf", "application/PDF"},
      {"photo.png", "image/PNG"},
      {"archive.tar.gz", "application/octet-stream"},
      {"zip", "application/ZIP"},
      {"/home/u/v1.2/photo.png", "image/PNG"},
      {"/home/u/v1.zip/readme", "application/octet-stream"},
  };
  for (const auto& [Name, Type] : Cases) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(MimeTypeFromExt(Name), Type);
  }
}

// The other way through the same table: the first extension listed for a type, as a file name
// piece for a part that came without a name.
TEST(ExtFromMimeType, FirstExtensionOfTheTypeOrBin) {
  // Case, blanks around the type and parameters after ';' do not count, but the type must match as
  // a whole, so "image/pngx" and "image" alone give "bin". No text from an unknown type gets into
  // the result, as the row with the path shows.
  const std::pair<const char*, const char*> Cases[] = {
      {"image/png", "png"},
      {"IMAGE/JPEG; x=y", "jpeg"},
      {" video/QuickTime ; name=\"a.mov\"", "mov"},
      {"audio/mpeg", "mp2"},
      {"application/postscript", "eps"},
      {"application/wordperfect5.1", "wpd"},
      {"application/octet-stream", "bin"},
      {"text/plain", "bin"},
      {"image/pngx", "bin"},
      {"image", "bin"},
      {"png", "bin"},
      {"", "bin"},
      {"../../etc/passwd", "bin"},
  };
  for (const auto& [Type, Extension] : Cases) {
    SCOPED_TRACE(Type);
    EXPECT_EQ(ExtFromMimeType(Type), Extension);
  }
  // Every extension of the table leads to a safe extension of the same type.
  const std::regex Safe("[a-z0-9]+");
  // The extension may change on the way but the type must not: jpg gives image/JPEG, that gives
  // jpeg, and jpeg gives image/JPEG again.
  for (const char* Name : {"au",  "avi",  "bmp", "doc", "eps",  "gif", "jpeg", "jpg", "mid",
                           "mov", "mpeg", "mpg", "mp2", "mp3",  "pdf", "png",  "ps",  "qt",
                           "ra",  "rtf",  "snd", "tif", "tiff", "wav", "wpd",  "zip"}) {
    SCOPED_TRACE(Name);
    const std::string Type = MimeTypeFromExt(std::string("f.") + Name);
    // This type is the answer for an unknown extension, so getting it would mean that the name is
    // not in the table.
    ASSERT_NE(Type, "application/octet-stream");
    const std::string Extension = ExtFromMimeType(Type);
    EXPECT_TRUE(std::regex_match(Extension, Safe)) << Extension;
    EXPECT_EQ(MimeTypeFromExt("f." + Extension), Type);
  }
}

TEST(GenerateBoundary, TickAndRandomInHexAndAFreshTickEachCall) {
  const std::regex Form("([0-9A-F]{8})_([0-9A-F]{8})_Netloom_boundary");
  const std::string First = GenerateBoundary();
  const std::string Second = GenerateBoundary();
  std::smatch A, B;
  ASSERT_TRUE(std::regex_match(First, A, Form)) << First;
  ASSERT_TRUE(std::regex_match(Second, B, Form)) << Second;
  // Just the tick halves are compared. They must differ even for two calls in quick succession,
  // while random halves could be equal by chance.
  EXPECT_NE(A[1], B[1]);
  // The digits have no 0x prefix, so base 16 has to be passed.
  EXPECT_LE(std::stoul(A[2].str(), nullptr, 16), 2147483646ul);
  EXPECT_LE(std::stoul(B[2].str(), nullptr, 16), 2147483646ul);
}

// --- composing and reading back ------------------------------------------------------------------

// A tree written by the composer and read by the decomposer gives the same content back.
TEST(ComposeAndDecompose, TreeRoundTrip) {
  // The literal is broken after \x9F because a hex escape takes in all hex digits that follow, and
  // the letter e would become part of it.
  const std::string Text = "Gr\xC3\xBC\xC3\x9F"
                           "e, =, and a long line " +
                           std::string(120, 'x') + "\nsecond line  \n\nlast\n";
  const std::string Binary = Bytes(1000, 42);
  // The s suffix keeps the leading zero byte, at which a plain literal would end. The CR LF and
  // the blank at the end would be lost if this content were treated as lines of text.
  const std::string Raw = "\x00\r\n=\xFF end "s;

  TMimePart Root;
  Root.SetPrimary("multipart");
  Root.SetSecondary("mixed");
  Root.SetBoundary(GenerateBoundary());
  Root.EncodePartHeader();
  Root.PrePart().Add("This is a multi-part message in MIME format.");

  TMimePart& TextPart = *Root.AddSubPart();
  Fill(TextPart, {"text", "quoted-printable", UTF_8, Text});
  TextPart.SetDisposition("inline");
  TextPart.EncodePart();
  TextPart.EncodePartHeader();

  TMimePart& File = *Root.AddSubPart();
  // The primary type is left empty here and set from the file name on the next line. That has to
  // come before EncodePart, since the type decides how the content is cut.
  Fill(File, {"", "base64", UTF_8, Binary});
  File.MimeTypeFromExt("say \"hi\".bin");
  File.SetFileName("say \"hi\".bin");
  File.SetDisposition("attachment");
  File.EncodePart();
  File.EncodePartHeader();

  TMimePart& Quoted = *Root.AddSubPart();
  Fill(Quoted, {"application", "quoted-printable", UTF_8, Raw});
  Quoted.EncodePart();
  Quoted.EncodePartHeader();

  Root.ComposeParts();

  TMimePart Read;
  // The reader gets nothing but the composed lines, so what it finds below must have been written
  // into them.
  Read.Lines() = std::as_const(Root).Lines();
  Read.DecomposeParts();
  ASSERT_EQ(Read.GetSubPartCount(), 3);
  EXPECT_EQ(Read.Boundary(), Root.Boundary());
  EXPECT_EQ(std::as_const(Read).PrePart().Items(), std::as_const(Root).PrePart().Items());

  TMimePart& ReadText = *Read.GetSubPart(0);
  EXPECT_EQ(ReadText.PrimaryCode(), MP_TEXT);
  EXPECT_EQ(ReadText.CharsetCode(), UTF_8);
  // The disposition was set in lower case; the reader gives it in upper case.
  EXPECT_EQ(ReadText.Disposition(), "INLINE");
  ReadText.DecodePart();
  // The reader keeps the byte order mark the writer put in front of UTF-8 text.
  EXPECT_EQ(ReadText.DecodedLines().DataString(), Bom + Text);

  TMimePart& ReadFile = *Read.GetSubPart(1);
  EXPECT_EQ(ReadFile.PrimaryCode(), MP_BINARY);
  // The inner quotes were doubled in the header and must come back as single ones.
  EXPECT_EQ(ReadFile.FileName(), "say \"hi\".bin");
  EXPECT_EQ(ReadFile.Disposition(), "ATTACHMENT");
  ReadFile.DecodePart();
  EXPECT_EQ(ReadFile.DecodedLines().DataString(), Binary);

  TMimePart& ReadQuoted = *Read.GetSubPart(2);
  ReadQuoted.DecodePart();
  EXPECT_EQ(ReadQuoted.DecodedLines().DataString(), Raw);
}

} // namespace
} // namespace netloom
