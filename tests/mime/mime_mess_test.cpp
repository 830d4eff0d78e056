/*
 * Reads messages from raw lines into a header and a tree of parts, and builds messages from parts
 * to check the lines they are written as. The decode tests fill Lines(), or pass header lines and
 * a body stream, run the decode call, and then look at Header() and at the tree under
 * MessagePart(). The build tests attach parts to a root and call EncodeMessage, which writes the
 * result into Lines(). Those lines then go into a second message and are decoded, so writer and
 * reader are checked against each other.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "net/base/stream.h"
#include "net/base/text_util.h"
#include "net/mime/mime_mess.h"
#include "tests/support/mime_lines.h"

namespace netloom {
namespace {

// Holds a part of each kind. The text part is in iso-8859-1, so its single byte E9 must come out
// as the two UTF-8 bytes C3 A9. The attachment is Base64 for the four bytes 0 to 3. The comma in
// the sender's name stands inside quotes and must not split the address.
const Lines kMixed{"From: \"Doe, Jane\" <jane@example.test>",
                   "Subject: =?UTF-8?B?5pel5pys?=",
                   "MIME-Version: 1.0",
                   "Content-Type: multipart/mixed; boundary=\"xyz\"",
                   "",
                   "--xyz",
                   "Content-Type: text/plain; charset=iso-8859-1",
                   "",
                   "caf\xE9",
                   "--xyz",
                   "Content-Type: application/octet-stream; name=\"a.bin\"",
                   "Content-Transfer-Encoding: base64",
                   "",
                   "AAECAw==",
                   "--xyz--"};

TEST(MimeMessDecode, HeaderAndPartTree) {
  TMimeMess message;
  message.Lines() = ListOf(kMixed);
  // The second round decodes the same lines into the same object. The count must still be 2, so a
  // decode has to replace the earlier tree and not add to it.
  for (int round = 0; round < 2; ++round) {
    message.DecodeMessage();
    EXPECT_EQ(message.Header().From(), "\"Doe, Jane\" <jane@example.test>");
    EXPECT_EQ(message.Header().Subject(), "\xE6\x97\xA5\xE6\x9C\xAC");
    TMimePart& root = message.MessagePart();
    ASSERT_EQ(root.GetSubPartCount(), 2) << "round " << round;
    EXPECT_EQ(Decoded(*root.GetSubPart(0)), "caf\xC3\xA9\n");
    EXPECT_EQ(root.GetSubPart(1)->FileName(), "a.bin");
    // The length 4 is given because the data starts with a zero byte, where a string made from the
    // bare literal would end at once.
    EXPECT_EQ(Decoded(*root.GetSubPart(1)), std::string("\0\1\2\3", 4));
  }
}

TEST(MimeMessDecode, EmptyAndHeaderOnlyMessages) {
  TMimeMess message;
  // Decoding with no lines at all must leave an empty sender and a root without children or body.
  message.DecodeMessage();
  EXPECT_EQ(message.Header().From(), "");
  EXPECT_EQ(message.MessagePart().GetSubPartCount(), 0);
  EXPECT_TRUE(message.MessagePart().PartBody().Empty());

  // No empty line follows the fields, so the end of the list has to end the header. Subject goes
  // to its own field, while a name the header class does not know is kept whole, name included, in
  // CustomHeaders.
  message.Lines() = ListOf({"Subject: only a header", "X-Thing: 1"});
  message.DecodeMessage();
  EXPECT_EQ(message.Header().Subject(), "only a header");
  EXPECT_EQ(message.Header().CustomHeaders().Items(), Lines{"X-Thing: 1"});
  EXPECT_TRUE(message.MessagePart().PartBody().Empty());

  message.Clear();
  EXPECT_TRUE(message.Lines().Empty());
  EXPECT_EQ(message.Header().Subject(), "");
}

// RFC 5322 section 2.2: a header line is a field ("name:") or the folded continuation of one.
// Any other line ends the header block and is the body's first line, in the message header, in
// the root part and in nested parts alike, as Python's email package reads them (except where a
// row says otherwise).
TEST(MimeMessDecode, HeaderEndsBeforeALineThatIsNoField) {
  // from and subject are checked on the message header, while path, headers and body describe one
  // part. A row can therefore show that the message header and the part's header end at the same
  // line. An empty path means the root.
  struct Case {
    const char* name;
    Lines message;
    std::string from, subject;
    std::vector<int> path; // the part to look at: child indexes from the root
    Lines headers;         // its header fields, unfolded
    std::string body;      // its decoded body
  } cases[] = {
      {"a line without a colon starts the body",
       {"From: a@b", "Subject: s", "this line has no colon", "second body line", "", "third"},
       "a@b",
       "s",
       {},
       {"From: a@b", "Subject: s"},
       "this line has no colon\nsecond body line\n\nthird\n"},
      {"after a folded field",
       {"From: a@b", "Subject: one", "\ttwo", "no colon", "", "x"},
       "a@b",
       "one two",
       {},
       {"From: a@b", "Subject: one two"},
       "no colon\n\nx\n"},
      {"a blank in the name makes no field",
       {"From: a@b", "Bad Name: 1", "Subject: t", "", "x"},
       "a@b",
       "",
       {},
       {"From: a@b"},
       "Bad Name: 1\nSubject: t\n\nx\n"},
      {"the last line of a header-only message",
       {"Subject: s", "tail"},
       "",
       "s",
       {},
       {"Subject: s"},
       "tail\n"},
      // Python takes mbox separators for header lines too, anywhere in the block.
      {"mbox separator lines stay in the header",
       {"From sender@example.test Mon Jan  1 00:00:00 2024", "From: a@b", "From x y", "Subject: s",
        "", "body"},
       "a@b",
       "s",
       {},
       {"From sender@example.test Mon Jan  1 00:00:00 2024", "From: a@b", "From x y", "Subject: s"},
       "body\n"},
      // Python ends the header at "=b"; broken mailers split parameters over such lines.
      {"a quote, ':' or '=' continues the field",
       {"Subject: a", "=b", ":c", "\"d", "X: 1", "", "body"},
       "",
       "a =b :c \"d",
       {},
       {"Subject: a =b :c \"d", "X: 1"},
       "body\n"},
      // RFC 5322 section 4.5 has readers accept blanks before the colon (Python ends the header).
      {"the obsolete blank before the colon is a field",
       {"From: a@b", "X-Old : 1", "Content-Type: text/plain; charset=us-ascii", "", "x"},
       "a@b",
       "",
       {},
       {"From: a@b", "X-Old : 1", "Content-Type: text/plain; charset=us-ascii"},
       "x\n"},
      {"in a body part",
       {"From: a@b", "Content-Type: multipart/mixed; boundary=b", "", "--b",
        "Content-Type: text/plain", "no colon here",
        "Content-Disposition: attachment; filename=x.txt", "", "after", "--b--"},
       "a@b",
       "",
       {0},
       {"Content-Type: text/plain"},
       "no colon here\nContent-Disposition: attachment; filename=x.txt\n\nafter\n"},
      {"in an embedded message",
       {"Content-Type: message/rfc822", "", "Subject: inner", "inner body line", "", "more"},
       "",
       "",
       {0},
       {"Subject: inner"},
       "inner body line\n\nmore\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMimeMess message;
    message.Lines() = ListOf(c.message);
    message.DecodeMessage();
    EXPECT_EQ(message.Header().From(), c.from);
    EXPECT_EQ(message.Header().Subject(), c.subject);
    TMimePart* part = &message.MessagePart();
    for (int index : c.path) {
      // Checked before each step, so that a part which was not split fails here and the next line
      // never asks for a child that does not exist.
      ASSERT_LT(index, part->GetSubPartCount());
      part = part->GetSubPart(index);
    }
    EXPECT_EQ(part->Headers().Items(), c.headers);
    // No row expects a file name. This matters for the body part row: its filename=x.txt comes
    // after the line that ended the header, so it is body text.
    EXPECT_EQ(part->FileName(), "");
    EXPECT_EQ(Decoded(*part), c.body);
  }
}

// The header comes as lines and the body as raw bytes. The part's text is "hi" without a line end,
// because the CR LF in front of a boundary belongs to the boundary.
TEST(MimeMessDecode, BinaryBodyFromAStream) {
  TMimeMess message;
  TMemoryStream body(std::string("--xyz\r\nContent-Type: text/plain\r\n\r\nhi\r\n--xyz--\r\n"));
  body.Seek(0, soEnd); // the whole stream is read, whatever its position
  message.DecodeMessageBinary(ListOf({"Subject: s", "Content-Type: multipart/mixed; boundary=xyz"}),
                              body);
  EXPECT_EQ(message.Header().Subject(), "s");
  ASSERT_EQ(message.MessagePart().GetSubPartCount(), 1);
  EXPECT_EQ(Decoded(*message.MessagePart().GetSubPart(0)), "hi");
}

// A header class of the caller's own, handed over as a factory, reads the names it knows.
class TListHeader : public TMessHeader {
public:
  std::string ListId;

protected:
  // Returns true for a line it has taken. Other lines go on to the base class, without which
  // Subject would stay empty. substr(8) drops the eight characters of "List-Id:" and Trim removes
  // the blank after them.
  bool DecodeHeader(const std::string& Value) override {
    if (StartsText("List-Id:", Value)) {
      ListId = Trim(Value.substr(8));
      return true;
    }
    return TMessHeader::DecodeHeader(Value);
  }
};

TEST(MimeMessDecode, DerivedHeaderClass) {
  auto message = TMimeMess::CreateAltHeaders([] { return std::make_unique<TListHeader>(); });
  message->Lines() = ListOf({"List-Id: <dev.example.test>", "Subject: s", "", "body"});
  message->DecodeMessage();
  // A cast to a reference throws std::bad_cast if the header is not of the factory's class, so the
  // cast is a check in itself.
  auto& header = dynamic_cast<TListHeader&>(message->Header());
  EXPECT_EQ(header.ListId, "<dev.example.test>");
  EXPECT_EQ(header.Subject(), "s");
  // List-Id is not here either: a line for which DecodeHeader returned true is not kept as a
  // custom header as well.
  EXPECT_TRUE(header.CustomHeaders().Empty());
}

// --- building and encoding ---------------------------------------------------------------------

class MimeMessBuild : public testing::Test {
protected:
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folders, which TearDown deletes whole.
  void SetUp() override {
    folder =
        std::filesystem::temp_directory_path() / ("mime_mess_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  // The stream is a temporary, so the file is flushed and closed when the statement ends, before a
  // test gets the path. Binary mode keeps the bytes as given.
  std::string Write(const std::string& name, const std::string& bytes) {
    const auto path = folder / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  std::filesystem::path folder;
};

// With a null parent a builder works on the message's root and returns it. The second call
// replaces the text root by a binary one, and no child is added.
TEST_F(MimeMessBuild, RootBuildersReplaceTheRoot) {
  TMimeMess message;
  TMimePart* text = message.AddPartText(ListOf({"hello"}), nullptr);
  EXPECT_EQ(text, &message.MessagePart());
  EXPECT_EQ(text->PrimaryCode(), MP_TEXT);
  EXPECT_EQ(text->Secondary(), "plain");
  TMemoryStream bytes(std::string("\x89PNG", 4));
  TMimePart* binary = message.AddPartBinary(bytes, "p.png", nullptr);
  EXPECT_EQ(binary, &message.MessagePart());
  EXPECT_EQ(binary->PrimaryCode(), MP_BINARY);
  EXPECT_EQ(binary->FileName(), "p.png");
  EXPECT_EQ(message.MessagePart().GetSubPartCount(), 0);
}

TEST_F(MimeMessBuild, EncodeMessageWritesHeaderThenRootContentHeadersThenParts) {
  const std::string attachment(300, '\xAB');
  const std::string path = Write("data.pdf", attachment);
  TMimeMess message;
  message.Header().SetFrom("Jane <jane@example.test>");
  message.Header().SetSubject("report");
  TMimePart* root = message.AddPartMultipart("mixed", nullptr);
  message.AddPartText(ListOf({"see attached", "caf\xC3\xA9"}), root);
  message.AddPartBinaryFromFile(path, root);
  // Goes into the root's own header list but must be missing from the message header, which takes
  // over the root's content headers and not whatever else the list holds.
  root->Headers().Add("X-Dropped: not a content header");
  message.EncodeMessage();

  EXPECT_NE(message.Header().Date(), 0); // set to now and kept
  const TStringList& lines = message.Lines();
  // The first empty line ends the header, so all lines before it are header lines, the root's
  // content headers among them.
  const int blank = lines.IndexOf("");
  ASSERT_GT(blank, 0);
  std::string header;
  for (int i = 0; i < blank; ++i)
    header += lines[i] + "\n";
  EXPECT_EQ(header.find("X-Dropped"), std::string::npos);
  // A missing From or Content-type line fails these two checks as well, since find then gives
  // npos, which is greater than any position.
  EXPECT_LT(header.find("From: "), header.find("Content-type: Multipart/mixed"));
  EXPECT_LT(header.find("Content-type: Multipart/mixed"),
            header.find("Content-Description: Multipart message"));
  EXPECT_NE(header.find(root->Boundary()), std::string::npos);

  // And back: our own reader finds the same parts.
  TMimeMess decoded;
  decoded.Lines() = lines;
  decoded.DecodeMessage();
  EXPECT_EQ(decoded.Header().Subject(), "report");
  TMimePart& back = decoded.MessagePart();
  ASSERT_EQ(back.GetSubPartCount(), 2);
  std::string text = Decoded(*back.GetSubPart(0));
  // Sent in the first charset of the ideal candidates that carries the text.
  EXPECT_EQ(back.GetSubPart(0)->Charset(), "ISO-8859-1");
  EXPECT_EQ(text, "see attached\ncaf\xC3\xA9\n");
  EXPECT_EQ(back.GetSubPart(1)->FileName(), "data.pdf");
  // The builder was given just the path: the name is its last component and the type follows from
  // the pdf extension. Type and subtype are upper case after reading.
  EXPECT_EQ(back.GetSubPart(1)->Primary(), "APPLICATION");
  EXPECT_EQ(back.GetSubPart(1)->Secondary(), "PDF");
  EXPECT_EQ(Decoded(*back.GetSubPart(1)), attachment);
}

TEST_F(MimeMessBuild, ForwardedMessageAndHtmlWithInlineImage) {
  TMimeMess message;
  TMimePart* root = message.AddPartMultipart("related", nullptr);
  message.AddPartHTML(ListOf({"<p><img src=\"cid:img1\"></p>"}), root);
  // The length 8 counts the six characters of GIF89a, the zero byte and the one after it.
  TMemoryStream image(std::string("GIF89a\0\1", 8));
  TMimePart* inline_image = message.AddPartHTMLBinary(image, "i.gif", "img1", root);
  EXPECT_EQ(inline_image->ContentID(), "img1");
  message.AddPartMess(ListOf({"Subject: inner", "", "inner body"}), root);
  message.EncodeMessage();

  TMimeMess decoded;
  decoded.Lines() = message.Lines();
  decoded.DecodeMessage();
  TMimePart& back = decoded.MessagePart();
  ASSERT_EQ(back.GetSubPartCount(), 3);
  EXPECT_EQ(back.GetSubPart(0)->Secondary(), "HTML");
  // The id was set without brackets. They are added when the header is written, and the reader
  // keeps them.
  EXPECT_EQ(back.GetSubPart(1)->ContentID(), "<img1>");
  EXPECT_EQ(Decoded(*back.GetSubPart(1)), std::string("GIF89a\0\1", 8));
  TMimePart& forwarded = *back.GetSubPart(2);
  EXPECT_EQ(forwarded.PrimaryCode(), MP_MESSAGE);
  // An embedded message is a part with one child. That child has its own header, so "Subject:
  // inner" is not in its decoded text.
  ASSERT_EQ(forwarded.GetSubPartCount(), 1);
  EXPECT_EQ(Decoded(*forwarded.GetSubPart(0)), "inner body\n");
}

// The folder exists but the file does not, so each builder that reads a file has to pass the open
// error on to its caller.
TEST_F(MimeMessBuild, UnreadableFileThrowsTheFileError) {
  TMimeMess message;
  const std::string missing = (folder / "missing.txt").string();
  EXPECT_THROW(message.AddPartTextFromFile(missing, nullptr), EFileError);
  EXPECT_THROW(message.AddPartBinaryFromFile(missing, nullptr), EFileError);
  EXPECT_THROW(message.AddPartHTMLBinaryFromFile(missing, "c", nullptr), EFileError);
  EXPECT_THROW(message.AddPartMessFromFile(missing, nullptr), EFileError);
  EXPECT_THROW(message.AddPartHTMLFromFile(missing, nullptr), EFileError);
}

} // namespace
} // namespace netloom
