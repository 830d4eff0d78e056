// Messages built with the part builders and written with EncodeMessage, read back by Python's
// email package (tests/tools/python_mime_read.py, policy compat32) and by DecodeMessage: both
// must find the parts that went in. Binary parts come back byte for byte; text parts come back as
// the same text once converted to UTF-8, but for the byte order mark the writer puts before UTF-8
// text and, for Python inside a multipart, the last line break (RFC 2046 section 5.1.1 gives the
// line break before a delimiter to the delimiter, and the writer adds none of its own).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "net/base/stream.h"
#include "net/base/text_util.h"
#include "net/mime/mail_address.h"
#include "net/mime/mime_mess.h"
#include "tests/support/test_data.h"

namespace netloom {
namespace {

using netloom_test::FromHex;
using netloom_test::SplitTabs;

const std::string Bom = "\xEF\xBB\xBF";

// A part as a reader should find it.
struct TExpectedLeaf {
  std::string Type; // lower case
  std::string FileName;
  std::string Content; // the bytes, or the UTF-8 text for a text part
  bool Text = false;
  bool InMultipart = true;
  bool Base64 = false; // a text part whose line breaks Base64 carries
};

struct TReadLeaf {
  std::string Type;
  std::string FileName;
  std::string Content;
  std::string PlainFileName; // Python only: get_filename(), the first filename parameter
};

struct TRead {
  std::string FromName, FromAddress, Subject;
  std::vector<TReadLeaf> Leaves;
};

// Where the two readings may differ from what went in, without the content changing.
std::string WithoutBom(std::string Text) {
  if (Text.starts_with(Bom)) Text.erase(0, Bom.size());
  return Text;
}

bool IsPlainAscii(const std::string& Text) {
  for (unsigned char C : Text)
    if (C < 32 || C > 126 || C == '"') return false;
  return true;
}

std::string ShellQuote(const std::string& Value) {
  std::string Out = "'";
  for (char C : Value)
    Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Out + "'";
}

// Python's reading of the message in Path; an empty Leaves and a failure when the script fails.
TRead ReadWithPython(const std::string& Path) {
  TRead Read;
  const std::string Script = NETLOOM_TEST_DATA_DIR "/../tools/python_mime_read.py";
  const std::string Command = "python3 " + ShellQuote(Script) + " " + ShellQuote(Path);
  FILE* Pipe = ::popen(Command.c_str(), "r");
  if (Pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << Command;
    return Read;
  }
  std::string Output;
  char Buffer[4096];
  size_t Got;
  while ((Got = std::fread(Buffer, 1, sizeof Buffer, Pipe)) > 0)
    Output.append(Buffer, Got);
  const int Status = ::pclose(Pipe);
  EXPECT_EQ(Status, 0) << Command << " failed";
  TStringList Lines;
  Lines.SetText(Output);
  for (const std::string& Line : Lines) {
    const std::vector<std::string> F = SplitTabs(Line);
    if (F[0] == "from" && F.size() == 3) {
      Read.FromName = FromHex(F[1]);
      Read.FromAddress = FromHex(F[2]);
    } else if (F[0] == "subject" && F.size() == 2) {
      Read.Subject = FromHex(F[1]);
    } else if (F[0] == "leaf" && F.size() == 5) {
      Read.Leaves.push_back({FromHex(F[1]), FromHex(F[2]), FromHex(F[4]), FromHex(F[3])});
    } else {
      ADD_FAILURE() << "unexpected line from the script: " << Line;
    }
  }
  return Read;
}

// Our own reading: every node without parts of its own, decoded, in walk order.
TRead ReadWithDecodeMessage(const TStringList& Lines) {
  TMimeMess Mess;
  Mess.Lines() = Lines;
  Mess.DecodeMessage();
  TRead Read;
  Read.FromAddress = GetEmailAddr(Mess.Header().From());
  Read.FromName = GetEmailDesc(Mess.Header().From());
  Read.Subject = Mess.Header().Subject();
  std::vector<TMimePart*> Pending = {&Mess.MessagePart()};
  while (!Pending.empty()) {
    TMimePart* Part = Pending.back();
    Pending.pop_back();
    for (int I = Part->GetSubPartCount() - 1; I >= 0; --I)
      Pending.push_back(Part->GetSubPart(I));
    if (Part->GetSubPartCount() != 0) continue;
    Part->DecodePart();
    Read.Leaves.push_back({LowerCase(Part->Primary() + "/" + Part->Secondary()), Part->FileName(),
                           Part->DecodedLines().DataString(), ""});
  }
  return Read;
}

class PythonPeer : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(std::system("python3 -c 'import email' >/dev/null 2>&1"), 0)
        << "python3 with its email package is needed: it reads what the writer wrote";
    FPath = (std::filesystem::temp_directory_path() /
             ("netloom_round_trip_" + std::to_string(::getpid()) + ".eml"))
                .string();
  }
  void TearDown() override { std::filesystem::remove(FPath); }

  // Writes the message as it travels (CR LF after every line) for Python to read.
  void Save(const TStringList& Lines) {
    std::ofstream Out(FPath, std::ios::binary);
    for (const std::string& Line : Lines)
      Out << Line << "\r\n";
  }

  std::string FPath;
};

// --- the messages ----------------------------------------------------------------------------

const std::string Japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"; // 日本語
const std::string Shiryou = "\xE8\xB3\x87\xE6\x96\x99";              // 資料

std::string RandomBinary(unsigned Seed, size_t Size) {
  std::mt19937 Random(Seed);
  std::string Bytes = netloom_test::RandomBytes(Random, Size);
  // Every byte that a line reader could trip over, wherever the random ones fall.
  return Bytes + std::string("\r\n\r\n\n\r\0\xFF--=", 12);
}

TStringList TextLines(const std::string& Text) {
  TStringList Lines;
  Lines.SetText(Text);
  return Lines;
}

TMimePart* AddBinary(TMimeMess& Mess, const std::string& Bytes, const std::string& Name,
                     TMimePart* Parent) {
  TMemoryStream Stream(Bytes);
  return Mess.AddPartBinary(Stream, Name, Parent);
}

struct TCase {
  const char* Name;
  std::string From;
  std::string Subject;
  // Builds the tree and says what a reader must find in it.
  std::function<std::vector<TExpectedLeaf>(TMimeMess&)> Build;
};

// An inner message, written on its own, to be carried as message/rfc822.
TStringList InnerMessage() {
  TMimeMess Inner;
  Inner.Header().SetFrom("inner@example.test");
  Inner.Header().SetSubject("inner " + Japanese);
  TMimePart* Root = Inner.AddPartMultipart("mixed", nullptr);
  Inner.AddPartText(TextLines("inner text\n" + Japanese + "\n"), Root);
  AddBinary(Inner, RandomBinary(7, 300), "inner.bin", Root);
  Inner.EncodeMessage();
  return Inner.Lines();
}

std::vector<TCase> Cases() {
  const std::string Latin = "caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
                            "e\n";
  const std::string LongLines =
      std::string(200, 'a') + "\n" + std::string(90, ' ') + "tail  \n=3D is not an escape\n";
  return {
      {"AsciiTextAlone", "Sender <sender@example.test>", "plain",
       [](TMimeMess& M) {
         M.AddPartText(TextLines("Hello,\nworld.\n"), nullptr);
         return std::vector<TExpectedLeaf>{{"text/plain", "", "Hello,\nworld.\n", true, false}};
       }},
      {"TextWithLongLinesAndTrailingBlanks", "sender@example.test", "long lines",
       [LongLines](TMimeMess& M) {
         M.AddPartText(TextLines(LongLines), nullptr);
         return std::vector<TExpectedLeaf>{{"text/plain", "", LongLines, true, false}};
       }},
      {"JapaneseTextAndSubject", Japanese + " Taro <taro@example.test>", Japanese + " no kenmei",
       [](TMimeMess& M) {
         const std::string Text = Japanese + "\n" + Japanese + " and ASCII\n";
         M.AddPartText(TextLines(Text), nullptr);
         return std::vector<TExpectedLeaf>{{"text/plain", "", Text, true, false}};
       }},
      {"TextAndHtmlAlternatives", "sender@example.test", "alternative",
       [Latin](TMimeMess& M) {
         TMimePart* Alt = M.AddPartMultipart("alternative", nullptr);
         M.AddPartText(TextLines(Latin), Alt);
         const std::string Html = "<html><body><p>" + Latin + "</p></body></html>\n";
         M.AddPartHTML(TextLines(Html), Alt);
         return std::vector<TExpectedLeaf>{{"text/plain", "", Latin, true},
                                           {"text/html", "", Html, true}};
       }},
      {"BinaryAttachmentsWithJapaneseNames", "sender@example.test", "attachments",
       [](TMimeMess& M) {
         TMimePart* Root = M.AddPartMultipart("mixed", nullptr);
         M.AddPartText(TextLines("see the files\n"), Root);
         const std::string A = RandomBinary(1, 1000), B = RandomBinary(2, 54),
                           C = RandomBinary(3, 4096), D = RandomBinary(4, 0);
         AddBinary(M, A, "data.bin", Root);
         AddBinary(M, B, Shiryou + ".pdf", Root);
         const std::string LongName =
             Shiryou + " " + std::string(60, 'x') + " " + Japanese + " \"quoted\" name.png";
         AddBinary(M, C, LongName, Root);
         AddBinary(M, D, "empty.zip", Root);
         return std::vector<TExpectedLeaf>{{"text/plain", "", "see the files\n", true},
                                           {"application/octet-stream", "data.bin", A},
                                           {"application/pdf", Shiryou + ".pdf", B},
                                           {"image/png", LongName, C},
                                           {"application/zip", "empty.zip", D}};
       }},
      {"NestedMultipartsWithInlineImage", "sender@example.test", "nested",
       [Latin](TMimeMess& M) {
         TMimePart* Mixed = M.AddPartMultipart("mixed", nullptr);
         TMimePart* Alt = M.AddPartMultipart("alternative", Mixed);
         M.AddPartText(TextLines(Latin), Alt);
         TMimePart* Related = M.AddPartMultipart("related", Alt);
         const std::string Html = "<p><img src=\"cid:pic\">" + Japanese + "</p>\n";
         M.AddPartHTML(TextLines(Html), Related);
         const std::string Gif = RandomBinary(5, 200);
         TMemoryStream Stream(Gif);
         M.AddPartHTMLBinary(Stream, "pic.gif", "pic", Related);
         const std::string Zip = RandomBinary(6, 500);
         AddBinary(M, Zip, "archive.zip", Mixed);
         return std::vector<TExpectedLeaf>{{"text/plain", "", Latin, true},
                                           {"text/html", "", Html, true},
                                           {"image/gif", "pic.gif", Gif},
                                           {"application/zip", "archive.zip", Zip}};
       }},
      {"ForwardedMessage", "sender@example.test", "Fwd: inner",
       [](TMimeMess& M) {
         TMimePart* Root = M.AddPartMultipart("mixed", nullptr);
         M.AddPartText(TextLines("forwarded below\n"), Root);
         M.AddPartMess(InnerMessage(), Root);
         return std::vector<TExpectedLeaf>{
             {"text/plain", "", "forwarded below\n", true},
             {"text/plain", "", "inner text\n" + Japanese + "\n", true},
             {"application/octet-stream", "inner.bin", RandomBinary(7, 300)}};
       }},
      {"Utf8TextInBase64", "sender@example.test", "base64 text",
       [](TMimeMess& M) {
         TMimePart* Root = M.AddPartMultipart("mixed", nullptr);
         const std::string Text = Japanese + "\r\nsecond line\n";
         M.AddPartTextEx(TextLines(Text), Root, UTF_8, false, ME_BASE64);
         return std::vector<TExpectedLeaf>{
             {"text/plain", "", Japanese + "\nsecond line\n", true, true, true}};
       }},
  };
}

class RoundTrip : public PythonPeer, public ::testing::WithParamInterface<TCase> {};

TEST_P(RoundTrip, PythonAndDecodeMessageFindThePartsThatWentIn) {
  const TCase& Case = GetParam();
  TMimeMess Mess;
  Mess.Header().SetFrom(Case.From);
  Mess.Header().SetSubject(Case.Subject);
  const std::vector<TExpectedLeaf> Expected = Case.Build(Mess);
  Mess.EncodeMessage();
  Save(Mess.Lines());

  const std::string Address = GetEmailAddr(Case.From);
  const std::string Name = GetEmailDesc(Case.From);
  for (const bool Python : {true, false}) {
    SCOPED_TRACE(Python ? "read by Python" : "read by DecodeMessage");
    const TRead Read = Python ? ReadWithPython(FPath) : ReadWithDecodeMessage(Mess.Lines());
    EXPECT_EQ(Read.FromAddress, Address);
    // The writer puts an encoded display name inside double quotes, where RFC 2047 section 5
    // allows no encoded word; compat32 decodes it all the same, with a blank on either side.
    EXPECT_EQ(Python ? Trim(Read.FromName) : Read.FromName, Name);
    EXPECT_EQ(Read.Subject, Case.Subject);
    ASSERT_EQ(Read.Leaves.size(), Expected.size());
    for (size_t I = 0; I < Expected.size(); ++I) {
      SCOPED_TRACE("part " + std::to_string(I));
      const TExpectedLeaf& E = Expected[I];
      const TReadLeaf& R = Read.Leaves[I];
      EXPECT_EQ(LowerCase(R.Type), E.Type);
      EXPECT_EQ(R.FileName, E.FileName);
      // The plain filename parameter, which the writer puts before the RFC 2231 one, carries a
      // name that is ASCII without quotes as it is; others it carries as raw 8-bit bytes.
      if (Python && IsPlainAscii(E.FileName)) {
        EXPECT_EQ(R.PlainFileName, E.FileName);
      }
      if (!E.Text) {
        EXPECT_EQ(R.Content, E.Content);
        continue;
      }
      std::string Want = E.Content;
      if (Python && E.InMultipart && !E.Base64 && Want.ends_with("\n")) Want.pop_back();
      EXPECT_EQ(netloom_test::ToHex(WithoutBom(R.Content)), netloom_test::ToHex(Want));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builders, RoundTrip, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TCase>& Info) {
                           return std::string(Info.param.Name);
                         });

} // namespace
} // namespace netloom
