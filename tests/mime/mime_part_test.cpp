/*
 * Checks how TMimePart reads a mail message: header fields, the split into preamble, children and
 * epilogue, decoding of bodies, and copying and walking of the tree. Most tests go the same way:
 * lines are put into a part, DecomposeParts builds the children from them, and the decoded text or
 * the lists are compared with literal values. Decoding comes after decomposition because it relies
 * on the fields and bodies found there. DecomposePartsBinary does the same work on a byte range
 * with CR LF breaks, and some cases run through both readers to hold them to the same parts. Dump
 * turns a tree into text so that whole trees can be compared in one step.
 */
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "net/codec/digest.h"
#include "net/codec/transfer_codec.h"
#include "net/mime/mime_part.h"
#include "tests/support/mime_lines.h"

namespace netloom {
namespace {

// One line per node, depth-first: level, type, file name, list sizes; then the decoded body of
// every node. Two trees with the same dump are the same to a caller.
std::string Dump(TMimePart& part) {
  std::string out;
  // A std::function rather than a plain lambda, because the visitor calls itself for the children.
  // It uses one stack frame per tree level, so it suits the shallow trees here and not the crafted
  // deep ones further down.
  std::function<void(TMimePart&)> visit = [&](TMimePart& node) {
    // Reading through a const reference picks the const accessors, so the lists cannot be changed
    // while they are counted. Decoded and the descent to the children still need the node itself.
    const TMimePart& view = node;
    out += std::to_string(view.SubLevel()) + " " + view.Primary() + "/" + view.Secondary() +
           " cs=" + view.Charset() + " enc=" + view.Encoding() + " file=" + view.FileName() +
           " disp=" + view.Disposition() + " h=" + std::to_string(view.Headers().Count()) +
           " pre=" + std::to_string(view.PrePart().Count()) +
           " body=" + std::to_string(view.PartBody().Count()) +
           " post=" + std::to_string(view.PostPart().Count()) +
           " uu=" + std::to_string(view.AttachInside()) +
           " kids=" + std::to_string(view.GetSubPartCount()) + " [" + Decoded(node) + "]\n";
    for (int i = 0; i < node.GetSubPartCount(); ++i)
      visit(*node.GetSubPart(i));
  };
  visit(part);
  return out;
}

// --- header fields -----------------------------------------------------------------------------

TEST(MimePartHeader, FieldsFromContentHeaders) {
  // The first case has no header at all and shows the defaults, which stay in lower case
  // (text/plain), while values read from a header come back in upper case. A bare "text" leaves
  // the subtype empty instead of falling back to "plain". Where both names exist, the file name of
  // the disposition wins over the one of the content type, and "dir/b.bin" is cut to "b.bin".
  struct Case {
    Lines headers;
    std::string primary, secondary, charset, fileName, disposition, encoding;
    // The code depends on how the primary type starts, not on the exact word: TEXTUAL still counts
    // as MP_TEXT. Both application and image give MP_BINARY.
    TMimePrimary code;
  } cases[] = {
      {{}, "text", "plain", "UTF-8", "", "", "8BIT", MP_TEXT},
      {{"Content-Type: text/plain; charset=iso-8859-2"},
       "TEXT",
       "PLAIN",
       "ISO-8859-2",
       "",
       "",
       "8BIT",
       MP_TEXT},
      {{"Content-Type: text"}, "TEXT", "", "UTF-8", "", "", "8BIT", MP_TEXT},
      {{"Content-Type: application/octet-stream; name=a.bin",
        "Content-Disposition: attachment; filename=dir/b.bin", "Content-Transfer-Encoding: base64"},
       "APPLICATION",
       "OCTET-STREAM",
       "UTF-8",
       "b.bin",
       "ATTACHMENT",
       "BASE64",
       MP_BINARY},
      // The extended form alone is not read: the name from the content type stays.
      {{"Content-Type: image/png; name=\"shown.png\"",
        "Content-Disposition: inline; filename*=UTF-8''other.png"},
       "IMAGE",
       "PNG",
       "UTF-8",
       "shown.png",
       "INLINE",
       "8BIT",
       MP_BINARY},
      // An encoded '/' in the name is removed with the directory after decoding.
      {{"Content-Type: application/pdf; name=\"=?UTF-8?B?Li4vZXRjL3Bhc3N3ZA==?=\""},
       "APPLICATION",
       "PDF",
       "UTF-8",
       "passwd",
       "",
       "8BIT",
       MP_BINARY},
      {{"Content-Type: text/plain; name=\"=?ISO-8859-1?Q?caf=E9.txt?=\"; charset=\"koi8-r\""},
       "TEXT",
       "PLAIN",
       "KOI8-R",
       "caf\xC3\xA9.txt",
       "",
       "8BIT",
       MP_TEXT},
      {{"Content-Type: message/rfc822; name=x.eml"},
       "MESSAGE",
       "RFC822",
       "UTF-8",
       "",
       "",
       "8BIT",
       MP_MESSAGE},
      {{"content-type: TEXTUAL/x", "Content-Transfer-Encoding: x-uuencode"},
       "TEXTUAL",
       "X",
       "UTF-8",
       "",
       "",
       "X-UUENCODE",
       MP_TEXT},
  };
  for (const auto& c : cases) {
    TMimePart part;
    // The fields are read straight from Headers(), without DecomposeParts. Nothing unfolds lines
    // on this path, so each header field in the table stands on a single line.
    part.Headers() = ListOf(c.headers);
    part.DecodePartHeader();
    // The cases have no name, so the header lines themselves identify the one that failed.
    SCOPED_TRACE(testing::PrintToString(c.headers));
    EXPECT_EQ(part.Primary(), c.primary);
    EXPECT_EQ(part.PrimaryCode(), c.code);
    EXPECT_EQ(part.Secondary(), c.secondary);
    EXPECT_EQ(part.Charset(), c.charset);
    EXPECT_EQ(part.FileName(), c.fileName);
    EXPECT_EQ(part.Disposition(), c.disposition);
    EXPECT_EQ(part.Encoding(), c.encoding);
  }
}

TEST(MimePartHeader, SettersDeriveCodesByPrefix) {
  TMimePart part;
  // Case does not matter and a shortened value such as "x-uue" is enough. "binary" has no code of
  // its own here and shares ME_7BIT.
  const std::pair<std::string, TMimeEncoding> encodings[] = {
      {"7bit", ME_7BIT},
      {"binary", ME_7BIT},
      {"8bit", ME_8BIT},
      {"BASE64", ME_BASE64},
      {"x-uue", ME_UU},
      {"x-xxencode", ME_XX},
      {"Quoted-Printable", ME_QUOTED_PRINTABLE}};
  for (const auto& [name, code] : encodings) {
    // One part takes all the values in turn, so each call must replace the code that the previous
    // one left.
    part.SetEncoding(name);
    EXPECT_EQ(part.EncodingCode(), code) << name;
  }
  part.SetCharset("ISO-8859-2");
  // An empty name is ignored: both the name and the code of the previous call stay.
  part.SetCharset("");
  EXPECT_EQ(part.Charset(), "ISO-8859-2");
  EXPECT_EQ(part.CharsetCode(), ISO_8859_2);
  // The part still holds ISO_8859_2 at this point, so the check tells a real fallback to
  // ISO_8859_1 from a code that was merely left alone.
  part.SetCharset("no-such-charset");
  EXPECT_EQ(part.CharsetCode(), ISO_8859_1);
  // A start line needs the word "begin" in either case, a blank after it, and something that is
  // not blank after that. "begin" followed only by a blank and a tab fails the last condition,
  // "beginning" the second.
  EXPECT_TRUE(TMimePart::IsUUcode("begin 644 a.txt"));
  EXPECT_TRUE(TMimePart::IsUUcode("BEGIN x"));
  EXPECT_FALSE(TMimePart::IsUUcode("begin  \t"));
  EXPECT_FALSE(TMimePart::IsUUcode("beginning 644 a"));
}

// --- decomposition -----------------------------------------------------------------------------

TEST(MimePartDecompose, MultipartWithPreambleTwoPartsAndEpilogue) {
  TMimePart part;
  // The boundary parameter sits on a continuation line, so the delimiters can be found only after
  // unfolding. The uuencode start line in the preamble is there for the AttachInside check.
  part.Lines() = ListOf({"Content-Type: multipart/mixed;", " boundary=\"b1\"", "", "preamble",
                         "begin 644 x.bin", "--b1", "Content-Type: text/plain; charset=utf-8", "",
                         "first", "--b1", "", "second", "--b1--", "epilogue 1", "epilogue 2"});
  part.DecomposeParts();
  EXPECT_EQ(part.Headers().Items(), Lines{"Content-Type: multipart/mixed; boundary=\"b1\""});
  EXPECT_EQ(part.Boundary(), "b1");
  // The "begin" line sets AttachInside but is not taken out of the preamble.
  EXPECT_EQ(part.PrePart().Items(), (Lines{"preamble", "begin 644 x.bin"}));
  EXPECT_TRUE(part.AttachInside());
  ASSERT_EQ(part.GetSubPartCount(), 2);
  // A child's lines hold its header, the empty line and its body, but neither of the delimiter
  // lines around it.
  EXPECT_EQ(part.GetSubPart(0)->Lines().Items(),
            (Lines{"Content-Type: text/plain; charset=utf-8", "", "first"}));
  EXPECT_EQ(Decoded(*part.GetSubPart(0)), "first\n");
  // The second part has an empty line right after its delimiter, so its header is empty and the
  // text decodes with the defaults.
  EXPECT_EQ(Decoded(*part.GetSubPart(1)), "second\n");
  EXPECT_EQ(part.GetSubPart(1)->SubLevel(), 1);
  // The line reader leaves the epilogue in PartBody and PostPart empty. The byte reader fills
  // PostPart too, as the MimePartBinary test shows.
  EXPECT_EQ(part.PartBody().Items(), (Lines{"epilogue 1", "epilogue 2"}));
  EXPECT_TRUE(part.PostPart().Empty());
  // An index past the last child gives a null pointer, so callers have to check the count or the
  // result.
  EXPECT_EQ(part.GetSubPart(2), nullptr);
}

TEST(MimePartDecompose, DelimiterEdgeCases) {
  const std::string header = "Content-Type: multipart/mixed; boundary=b";
  struct Case {
    const char* name;
    Lines body;
    int children;
    // These are the preamble, the lines of the first child and what is left in the part's own
    // body. Once "--b--  " has closed the part, a later "--b--" is ordinary epilogue text, which
    // is why it appears in partBody.
    Lines pre, body0, partBody;
  } cases[] = {
      {"no delimiter at all: all preamble, one empty child", {"a", "b"}, 1, {"a", "b"}, {}, {}},
      // RFC 2046 section 5.1.1 lets transport padding follow the close delimiter too.
      {"closing delimiter with trailing blanks closes",
       {"--b", "one", "--b--  ", "two", "--b--", "tail"},
       1,
       {},
       {"one"},
       {"two", "--b--", "tail"}},
      {"preamble delimiter may carry trailing blanks", {"--b \t", "x", "--b--"}, 1, {}, {"x"}, {}},
      {"no closing delimiter: the last child takes the rest",
       {"--b", "x", "y"},
       1,
       {},
       {"x", "y"},
       {}},
      {"missing boundary parameter: the delimiter is \"--\"", {}, 1, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMimePart part;
    Lines lines{header, ""};
    lines.insert(lines.end(), c.body.begin(), c.body.end());
    part.Lines() = ListOf(lines);
    part.DecomposeParts();
    EXPECT_EQ(part.GetSubPartCount(), c.children);
    EXPECT_EQ(part.PrePart().Items(), c.pre);
    // GetSubPart(0) is null when there are no children, so the test has to stop here before the
    // pointer is used.
    ASSERT_GE(part.GetSubPartCount(), 1);
    EXPECT_EQ(part.GetSubPart(0)->Lines().Items(), c.body0);
    EXPECT_EQ(part.PartBody().Items(), c.partBody);
  }
}

// Boundaries as mailers send them: with trailing blanks (RFC 2046 section 5.1.1 does not allow
// them; readers drop them), folded over two header lines (unfolding leaves one blank where the
// delimiter lines hold the fold's run of blanks or tabs), with transport padding after the
// delimiters, or longer than the 70 characters of RFC 2046. Both decomposers must find the same
// parts: the line reader and the byte-range reader, which gets the message with CR LF.
TEST(MimePartDecompose, BoundariesAsMailersSendThem) {
  // With 199 dashes in the boundary, a delimiter line is 201 dashes and a "z". The two leading
  // dashes do not stand out from the boundary, and only the dashes after the "z" mark the closing
  // line.
  const std::string long80(80, 'x'), long200 = std::string(199, '-') + "z";
  // The header may be folded, so it is a list of its own: the line reader gets it joined with the
  // body by an empty line, the byte reader as a separate argument.
  struct Case {
    const char* name;
    Lines header, body;
    Lines pre;
    // Each child's decoded text, without the last line break; none when no line is a delimiter
    // (the line reader then makes one empty child, the byte reader none).
    std::vector<std::string> parts;
    // The line reader is expected to leave these lines in PartBody, the byte reader in PostPart.
    Lines epilogue;
  } cases[] = {
      {"a trailing blank in the parameter",
       {"Content-Type: multipart/mixed; boundary=\"abc \""},
       {"pre", "--abc", "", "one", "--abc", "", "two", "--abc--", "epi"},
       {"pre"},
       {"one", "two"},
       {"epi"}},
      {"a trailing blank in the parameter and in the delimiter lines",
       {"Content-Type: multipart/mixed; boundary=\"abc \""},
       {"pre", "--abc ", "", "one", "--abc ", "", "two", "--abc --", "epi"},
       {"pre"},
       {"one", "two"},
       {"epi"}},
      {"folded with a tab",
       {"Content-Type: multipart/mixed; boundary=\"a", "\tb\""},
       {"pre", "--a\tb", "", "one", "--a\tb", "", "two", "--a\tb--", "epi"},
       {"pre"},
       {"one", "two"},
       {"epi"}},
      {"folded with two blanks",
       {"Content-Type: multipart/mixed; boundary=\"a", "  b\""},
       {"pre", "--a  b", "", "one", "--a  b", "", "two", "--a  b--", "epi"},
       {"pre"},
       {"one", "two"},
       {"epi"}},
      {"a run of blanks matches a run, not nothing",
       {"Content-Type: multipart/mixed; boundary=\"a b\""},
       {"pre", "--ab", "", "one", "--ab--"},
       {"pre", "--ab", "", "one", "--ab--"},
       {},
       {}},
      {"transport padding after delimiters and the close delimiter",
       {"Content-Type: multipart/mixed; boundary=b"},
       {"pre", "--b \t", "", "one", "--b\t", "", "two", "--b-- ", "epi"},
       {"pre"},
       {"one", "two"},
       {"epi"}},
      {"80 characters",
       {"Content-Type: multipart/mixed; boundary=\"" + long80 + "\""},
       {"--" + long80, "", "one", "--" + long80 + "--"},
       {},
       {"one"},
       {}},
      {"200 characters",
       {"Content-Type: multipart/mixed; boundary=\"" + long200 + "\""},
       {"--" + long200, "", "one", "--" + long200, "", "two", "--" + long200 + "--", "epi"},
       {},
       {"one", "two"},
       {"epi"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      SCOPED_TRACE("lines");
      TMimePart part;
      Lines lines = c.header;
      lines.push_back("");
      lines.insert(lines.end(), c.body.begin(), c.body.end());
      part.Lines() = ListOf(lines);
      part.DecomposeParts();
      EXPECT_EQ(part.PrePart().Items(), c.pre);
      // With no delimiter found, the line reader still makes one child, which decodes to nothing,
      // and the whole body counts as preamble.
      if (c.parts.empty()) {
        ASSERT_EQ(part.GetSubPartCount(), 1);
        EXPECT_EQ(Decoded(*part.GetSubPart(0)), "");
      } else {
        // The count must be right before the loop, since an index past the last child would give a
        // null pointer.
        ASSERT_EQ(part.GetSubPartCount(), static_cast<int>(c.parts.size()));
        for (size_t i = 0; i < c.parts.size(); ++i)
          EXPECT_EQ(Decoded(*part.GetSubPart(static_cast<int>(i))), c.parts[i] + "\n");
      }
      EXPECT_EQ(part.PartBody().Items(), c.epilogue);
    }
    {
      SCOPED_TRACE("bytes");
      std::string bytes;
      // The last line gets its CR LF as well. The header is left out: the range handed to the byte
      // reader starts with the first body line.
      for (const std::string& line : c.body)
        bytes += line + "\r\n";
      TMimePart part;
      part.DecomposePartsBinary(ListOf(c.header), bytes.data(), bytes.data() + bytes.size());
      EXPECT_EQ(part.PrePart().Items(), c.pre);
      ASSERT_EQ(part.GetSubPartCount(), static_cast<int>(c.parts.size()));
      // No line feed is added to the expected text here, unlike in the line reader's check. In the
      // byte form the CR LF before a delimiter belongs to the delimiter, so "one" decodes to
      // exactly three bytes.
      for (size_t i = 0; i < c.parts.size(); ++i)
        EXPECT_EQ(Decoded(*part.GetSubPart(static_cast<int>(i))), c.parts[i]);
      EXPECT_EQ(part.PostPart().Items(), c.epilogue);
    }
  }
}

TEST(MimePartDecompose, DepthLimitKeepsBodyPartsInTheBody) {
  TMimePart part;
  // A limit of 0 lets the root have no children. It has to be set before DecomposeParts, which
  // would otherwise split the body in two.
  part.SetMaxSubLevel(0);
  part.Lines() = ListOf({"Content-Type: multipart/mixed; boundary=b", "", "pre", "--b", "x", "--b",
                         "y", "--b--", "epi"});
  part.DecomposeParts();
  EXPECT_EQ(part.GetSubPartCount(), 0);
  EXPECT_FALSE(part.CanSubPart());
  // Only the first delimiter is consumed along with the preamble. Everything after it stays as it
  // came, including the later delimiters, the closing one and the epilogue.
  EXPECT_EQ(part.PartBody().Items(), (Lines{"x", "--b", "y", "--b--", "epi"}));
}

TEST(MimePartDecompose, MessagePartHasOneTrimmedChildAndNoBody) {
  TMimePart part;
  // The first empty line ends the part's header. The two blank lines after it are dropped, so the
  // child begins at "Subject:", while the empty line between the inner header and body must stay.
  part.Lines() = ListOf({"Content-Type: message/rfc822", "", "", "  ", "Subject: inner  ",
                         "From: a@example.test\t", "", "body  "});
  part.DecomposeParts();
  EXPECT_TRUE(part.PartBody().Empty());
  ASSERT_EQ(part.GetSubPartCount(), 1);
  EXPECT_EQ(part.GetSubPart(0)->Lines().Items(),
            (Lines{"Subject: inner", "From: a@example.test", "", "body"}));
  EXPECT_EQ(Decoded(part), "");
  EXPECT_EQ(Decoded(*part.GetSubPart(0)), "body\n");
}

// A forwarded message sent in Base64 or quoted-printable is decoded before it is read as a
// message; the part itself still decodes to nothing.
TEST(MimePartDecompose, EncodedMessagePartIsDecodedFirst) {
  // The body ends in a literal "=", which quoted-printable has to write as "=3D". Decoding twice,
  // or not at all, would therefore change the text.
  const std::string inner = "Subject: inner\r\nContent-Type: text/plain\r\n\r\nhello =\r\n";
  const std::pair<std::string, std::string> encodings[] = {
      {"base64", EncodeBase64(inner)},
      {"quoted-printable", "Subject: inner\nContent-Type: text/plain\n\nhello =3D"}};
  for (const auto& [encoding, body] : encodings) {
    SCOPED_TRACE(encoding);
    TMimePart part;
    part.Lines() =
        ListOf({"Content-Type: message/rfc822", "Content-Transfer-Encoding: " + encoding, ""});
    // The encoded text goes in as one list item, even though the quoted-printable form contains
    // line breaks. The child's separate lines can come only from splitting the decoded text.
    part.Lines().Add(body);
    part.DecomposeParts();
    ASSERT_EQ(part.GetSubPartCount(), 1);
    TMimePart& child = *part.GetSubPart(0);
    EXPECT_EQ(child.Headers().Items(), (Lines{"Subject: inner", "Content-Type: text/plain"}));
    // The Base64 form carries CR LF and the other form LF, yet both children decode to the same
    // text with a plain line feed.
    EXPECT_EQ(Decoded(child), "hello =\n");
    EXPECT_EQ(Decoded(part), "");
  }
}

TEST(MimePartDecompose, RepeatedAndWalkedDecompositionGiveTheDesignedTree) {
  // The tree has six nodes: the outer multipart, the alternative with its plain and HTML parts,
  // the message/rfc822 part and the message inside it. The deepest nodes are at level 2.
  const Lines message{"Content-Type: multipart/mixed; boundary=outer",
                      "",
                      "--outer",
                      "Content-Type: multipart/alternative; boundary=inner",
                      "",
                      "--inner",
                      "Content-Type: text/plain; charset=iso-8859-1",
                      "Content-Transfer-Encoding: quoted-printable",
                      "",
                      "caf=E9",
                      "--inner",
                      "Content-Type: text/html",
                      "",
                      "<p>x</p>",
                      "--inner--",
                      "--outer",
                      "Content-Type: message/rfc822",
                      "",
                      "Subject: fwd",
                      "Content-Type: application/octet-stream; name=\"f.bin\"",
                      "Content-Transfer-Encoding: base64",
                      "",
                      "AAEC",
                      "--outer--"};
  TMimePart once;
  once.Lines() = ListOf(message);
  once.DecomposeParts();
  const std::string expected = Dump(once);
  // These two checks make sure that the reference dump itself holds converted text and a nested
  // file name. Otherwise all the later comparisons could agree on a wrong tree.
  EXPECT_NE(expected.find("caf\xC3\xA9"), std::string::npos);
  EXPECT_NE(expected.find("file=f.bin"), std::string::npos);

  // Decomposing again (after decoding and changing switches) gives the same tree, not a
  // doubled one, and resets what a decomposition resets.
  once.GetSubPart(0)->SetTargetCharset(ISO_8859_1);
  once.SetConvertCharset(false);
  // The address is kept to tell a reused child from a new one with equal content, which the dump
  // could not show.
  const TMimePart* kept = once.GetSubPart(0);
  once.DecomposeParts();
  EXPECT_EQ(once.GetSubPart(0), kept); // not rebuilt: nothing it was made from changed
  EXPECT_EQ(once.GetSubPart(0)->TargetCharset(), UTF_8);
  EXPECT_EQ(once.GetSubPart(0)->DecodedLines().Size(), 0);
  EXPECT_TRUE(once.ConvertCharset());
  EXPECT_EQ(Dump(once), expected);

  // A walk that decomposes and decodes every node it meets, as a mail reader does.
  TMimePart walked;
  walked.Lines() = ListOf(message);
  int visits = 0;
  // The callback runs on a node before the walk goes down to its children. Decomposing here
  // therefore creates the children that are visited next; the root has none when the walk starts.
  walked.SetOnWalkPart([&](TMimePart& node) {
    node.DecomposeParts();
    node.DecodePart();
    ++visits;
  });
  walked.WalkPart();
  // One visit for each of the six nodes. Decomposing a child again inside the callback must not
  // make the walk meet anything twice.
  EXPECT_EQ(visits, 6);
  walked.SetOnWalkPart(nullptr);
  EXPECT_EQ(Dump(walked), expected);

  // The mail reader's way: each top-level part copied into a fresh part (fields and lines,
  // no children) and walked there gives the subtree the message's own decomposition built.
  for (int i = 0; i < once.GetSubPartCount(); ++i) {
    TMimePart copy;
    copy.Clear();
    copy.SetSubLevel(1); // as deep as the original, for the comparison
    copy.Assign(*once.GetSubPart(i));
    copy.SetOnWalkPart([](TMimePart& node) {
      node.DecomposeParts();
      node.DecodePart();
    });
    copy.WalkPart();
    copy.SetOnWalkPart(nullptr);
    EXPECT_EQ(Dump(copy), Dump(*once.GetSubPart(i)));
  }

  // A change anywhere below is undone by the next decomposition, as a rebuild would.
  TMimePart changed;
  changed.Lines() = ListOf(message);
  changed.DecomposeParts();
  // Three kinds of change at different depths: a body line two levels down, a field of a direct
  // child, and a removed grandchild. The root's own lines stay the same, so noticing changes in
  // those alone would not be enough.
  changed.GetSubPart(0)->GetSubPart(0)->PartBody().Add("more");
  changed.GetSubPart(1)->SetFileName("renamed");
  changed.GetSubPart(0)->DeleteSubPart(1);
  changed.DecomposeParts();
  EXPECT_EQ(Dump(changed), expected);

  // Changed lines are read afresh.
  changed.Lines()[changed.Lines().Count() - 1] = "--outer";
  // The closing delimiter has just been replaced by an ordinary one, so these lines become a third
  // part. Nothing closes it, and it runs to the end of the list.
  changed.Lines().Add("Content-Type: text/plain");
  changed.Lines().Add("");
  changed.Lines().Add("third");
  changed.DecomposeParts();
  ASSERT_EQ(changed.GetSubPartCount(), 3);
  EXPECT_EQ(Decoded(*changed.GetSubPart(2)), "third\n");
}

// Thousands of nested multiparts or messages: decomposition stops making children at the fixed
// ceiling, the rest stays in the deepest part's body, and nothing recurses once per level.
TEST(MimePartDecompose, CraftedNestingStopsAtTheCeiling) {
  // The number of levels has to stay above kMimeMaxSubLevel, or the ceiling would never be
  // reached.
  constexpr int kLevels = 5000;
  for (bool multipart : {true, false}) {
    SCOPED_TRACE(multipart ? "multipart" : "message/rfc822");
    TStringList lines;
    for (int i = 0; i < kLevels; ++i) {
      // The "x" at the end keeps one boundary from being the start of another: without it, "--b1"
      // would also begin the line "--b10".
      lines.Add(multipart ? "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "x"
                          : "Content-Type: message/rfc822");
      lines.Add("");
      if (multipart) lines.Add("--b" + std::to_string(i) + "x");
    }
    lines.Add("");
    lines.Add("leaf");
    TMimePart root;
    root.Lines() = lines;
    int deepest = 0;
    root.SetOnWalkPart([&](TMimePart& node) {
      node.DecomposeParts();
      deepest = std::max(deepest, node.SubLevel());
    });
    root.WalkPart();
    EXPECT_EQ(deepest, kMimeMaxSubLevel);
    const TMimePart* node = &root;
    // Each level holds a single child, so following the first child leads to the deepest part.
    while (node->GetSubPartCount() > 0)
      node = node->GetSubPart(0);
    EXPECT_EQ(node->SubLevel(), kMimeMaxSubLevel);
    EXPECT_EQ(node->GetSubPartCount(), 0);
    EXPECT_FALSE(node->PartBody().Empty());
    // The last line of the input must still be there, which shows that the ceiling stops the
    // splitting but does not drop what is left.
    EXPECT_EQ(node->PartBody()[node->PartBody().Count() - 1], "leaf");

    TMimePart copy;
    copy.AssignSubParts(root);
    EXPECT_EQ(copy.GetSubPart(0)->GetSubPart(0)->SubLevel(), 2);
  }
  // Trees built by hand may go deeper; freeing them does not recurse either.
  auto root = std::make_unique<TMimePart>();
  // Each new part belongs to its parent, and the raw pointer only marks the current end of the
  // chain.
  TMimePart* node = root.get();
  for (int i = 0; i < 200000; ++i)
    node = node->AddSubPart();
  // Releasing the root frees the entire chain. One nested destructor call per level would mean
  // 200000 frames on the stack.
  root.reset();
}

// A 10 MiB attachment a hundred levels down is stored once and read once per level, however
// the tree is walked.
TEST(MimePartDecompose, DeepLeafIsSharedNotCopied) {
  constexpr int kLevels = 100;
  std::string payload(10 << 20, '\0');
  // The product i * 7 runs through all 256 byte values and then repeats, and i / 4099 shifts that
  // pattern by one every 4099 bytes. A lost, doubled or misplaced block therefore changes the
  // digest.
  for (size_t i = 0; i < payload.size(); ++i)
    payload[i] = static_cast<char>(i * 7 + i / 4099);
  const std::string encoded = EncodeBase64(payload);
  TStringList lines;
  for (int i = 0; i < kLevels; ++i) {
    // The dot ends the number, so that "--level1." is not the start of "--level10.".
    lines.Add("Content-Type: multipart/mixed; boundary=level" + std::to_string(i) + ".");
    lines.Add("");
    lines.Add("--level" + std::to_string(i) + ".");
  }
  lines.Add("Content-Type: application/octet-stream; name=deep.bin");
  lines.Add("Content-Transfer-Encoding: base64");
  lines.Add("");
  // Base64 bodies in MIME use lines of at most 76 characters.
  for (size_t i = 0; i < encoded.size(); i += 76)
    lines.Add(encoded.substr(i, 76));
  // The closing delimiters run from the innermost level outwards, the reverse of the order in
  // which the levels were opened.
  for (int i = kLevels - 1; i >= 0; --i)
    lines.Add("--level" + std::to_string(i) + ".--");

  TMimePart root;
  root.Lines() = lines;
  std::string found;
  int visits = 0;
  root.SetOnWalkPart([&](TMimePart& node) {
    node.DecomposeParts();
    node.DecodePart();
    ++visits;
    if (node.FileName() == "deep.bin") found = node.DecodedLines().DataString();
  });
  root.WalkPart();
  // The hundred multiparts and the leaf make 101 visits.
  EXPECT_EQ(visits, kLevels + 1);
  ASSERT_EQ(found.size(), payload.size());
  // Comparing digests keeps a failure message to two short strings instead of two 10 MiB ones.
  EXPECT_EQ(MD5(found), MD5(payload));
  // Every level's lines are a range of the one message: the leaf's first body line is the
  // very string of the root's lines.
  const TMimePart* leaf = &root;
  while (leaf->GetSubPartCount() > 0)
    leaf = leaf->GetSubPart(0);
  // Each level takes three lines (type, empty line, delimiter), so the leaf starts at index 300.
  // Its two header lines and the empty line fill 300 to 302, and the body starts at 303. The
  // addresses are compared, since equal text would also pass for a copy.
  EXPECT_EQ(&leaf->PartBody()[0], &std::as_const(root).Lines()[3 * kLevels + 3]);
}

// --- decoding ----------------------------------------------------------------------------------

TEST(MimePartDecode, TransferEncodingAndCharsetConversion) {
  // Text bodies come out as UTF-8 with a line feed after every line: 0xB1 in ISO-8859-2 becomes C4
  // 85. Base64 gets neither treatment, so "R0lG" and "OP8=" give exactly the five bytes "GIF8" and
  // FF. In quoted-printable, "=" at the end of a line joins it to the next and keeps the blank
  // before it.
  struct Case {
    const char* name;
    Lines lines;
    std::string decoded;
  } cases[] = {
      {"no content type: UTF-8 to UTF-8, LF after every line", {"", "a", "b"}, "a\nb\n"},
      {"ISO-8859-2 to UTF-8",
       {"Content-Type: text/plain; charset=iso-8859-2", "", "\xB1"},
       "\xC4\x85\n"},
      {"unknown charset read as ISO-8859-1",
       {"Content-Type: text/plain; charset=x-unknown", "", "\xE9"},
       "\xC3\xA9\n"},
      {"quoted-printable soft breaks",
       {"Content-Type: text/plain; charset=iso-8859-1", "Content-Transfer-Encoding: QP-x", "", "x"},
       "x\n"},
      {"quoted-printable",
       {"Content-Type: text/plain; charset=iso-8859-1",
        "Content-Transfer-Encoding: quoted-printable", "", "caf=E9 =", "au lait"},
       "caf\xC3\xA9 au lait\n"},
      {"base64 binary is not converted",
       {"Content-Type: image/gif", "Content-Transfer-Encoding: base64", "", "R0lG", "OP8="},
       std::string("GIF8\xFF", 5)},
      {"HTML declaring its charset in the head is left alone",
       {"Content-Type: text/html; charset=iso-8859-1", "",
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html\"></head>\xE9"},
       "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html\"></head>\xE9\n"},
      {"HTML without a declaration is converted",
       {"Content-Type: text/html; charset=iso-8859-1", "", "<html><head></head>\xE9"},
       "<html><head></head>\xC3\xA9\n"},
      {"a declaration only in the body still counts within the first 2048 bytes",
       {"Content-Type: text/html; charset=iso-8859-1", "",
        "<body><META HTTP-EQUIV = \"content-type\">\xE9"},
       "<body><META HTTP-EQUIV = \"content-type\">\xE9\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMimePart part;
    part.Lines() = ListOf(c.lines);
    part.DecomposeParts();
    EXPECT_EQ(Decoded(part), c.decoded);
  }

  TMimePart forced;
  forced.Lines() =
      ListOf({"Content-Type: text/html; charset=iso-8859-1", "",
              "<head><meta http-equiv=Content-Type content=\"text/html\"></head>\xE9"});
  forced.DecomposeParts();
  // The switch makes the header's charset apply although the HTML declares its own, so E9 becomes
  // C3 A9. It is set after DecomposeParts because decomposing resets switches such as
  // ConvertCharset.
  forced.SetForcedHTMLConvert(true);
  EXPECT_EQ(Decoded(forced), "<head><meta http-equiv=Content-Type content=\"text/html\"></head>"
                             "\xC3\xA9\n");
  // Turning conversion off wins over the forced switch: the raw E9 byte stays, while the line feed
  // is still added.
  forced.SetConvertCharset(false);
  EXPECT_EQ(Decoded(forced).back(), '\n');
  EXPECT_NE(Decoded(forced).find('\xE9'), std::string::npos);
}

// --- what a caller saves of a part ---------------------------------------------------------------

TEST(PartFileName, PlainNameOrTheFormsOfRfc2231ReducedToTheLastComponent) {
  // PartFileName goes further than the part's own FileName(), which ignores the extended forms: it
  // reads them when there is no plain name. Directories are cut after percent-decoding, since
  // "..%2F..%2Fetc%2Fpasswd" shows no slash before it. "d%2F" becomes "d/" and leaves an empty
  // name, and a message part's content type gives no name, though its disposition does.
  struct Case {
    const char* name;
    Lines headers;
    std::string fileName;
  } cases[] = {
      {"the part tree's name",
       {"Content-Type: application/octet-stream",
        "Content-Disposition: attachment; filename=\"dir/a.txt\""},
       "a.txt"},
      {"the plain name wins over an extended one",
       {"Content-Type: image/png; name=\"shown.png\"",
        "Content-Disposition: inline; filename*=UTF-8''other.png"},
       "shown.png"},
      {"extended filename",
       {"Content-Type: application/pdf",
        "Content-Disposition: attachment; filename*=UTF-8''%E6%97%A5%E6%9C%AC.txt"},
       "\xE6\x97\xA5\xE6\x9C\xAC.txt"},
      {"filename continued over sections",
       {"Content-Type: application/pdf", "Content-Disposition: attachment;",
        " filename*0*=utf-8''%E3%81%82; filename*1*=%E3%81%84.pdf"},
       "\xE3\x81\x82\xE3\x81\x84.pdf"},
      {"extended name of a binary part",
       {"Content-Type: image/png; name*=UTF-8''%C3%A9.png"},
       "\xC3\xA9.png"},
      {"extended name of a text part, converted to UTF-8",
       {"Content-Type: text/plain; name*=iso-8859-1''caf%E9.txt"},
       "caf\xC3\xA9.txt"},
      {"no name of a message part's content type",
       {"Content-Type: message/rfc822; name*=UTF-8''m.eml"},
       ""},
      {"a message part's extended filename",
       {"Content-Type: message/rfc822", "Content-Disposition: attachment; filename*=UTF-8''m.eml"},
       "m.eml"},
      {"encoded directories go after decoding",
       {"Content-Disposition: attachment; filename*=UTF-8''..%2F..%2Fetc%2Fpasswd"},
       "passwd"},
      {"backslashes too", {"Content-Type: image/png; name*=UTF-8''C%3A%5Cx%5Cy.png"}, "y.png"},
      {"nothing after the directory",
       {"Content-Disposition: attachment; filename*=UTF-8''d%2F"},
       ""},
      {"no name at all", {"Content-Type: application/pdf", "Content-Disposition: attachment"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMimePart part;
    Lines lines = c.headers;
    // The empty line ends the header, so DecomposeParts also unfolds the case whose file name
    // sections stand on a continuation line.
    lines.insert(lines.end(), {"", "body"});
    part.Lines() = ListOf(lines);
    part.DecomposeParts();
    EXPECT_EQ(PartFileName(part), c.fileName);
  }
}

// The embedded message as it came, in CR LF lines, transfer-decoded; it starts where the part
// tree's child starts, whose lines are the same but right-trimmed.
TEST(EmbeddedMessageBytes, TheMessageAfterThePartHeaderDecoded) {
  // Blanks before the line breaks are deliberate: the byte form has to keep them, while the
  // child's lines lose them.
  const std::string inner = "Subject: inner  \r\nFrom: a@example.test\r\n\r\nbody \t\r\n";
  const std::string base64 = EncodeBase64(inner);
  // The Base64 text is cut after 20 characters, which stand for 15 bytes and end inside the
  // Subject line. The pieces must be joined without a line break or that field would be split. In
  // the "not a field" case no empty line ends the header, and the line that stops it already
  // belongs to the message.
  struct Case {
    const char* name;
    Lines lines;
    std::string bytes;
  } cases[] = {
      {"as it stands, trailing blanks kept",
       {"Content-Type: message/rfc822", "", "", "  ", "Subject: inner  ", "From: a@example.test",
        "", "body \t"},
       inner},
      {"Base64",
       {"Content-Type: message/rfc822", "Content-Transfer-Encoding: base64", "",
        base64.substr(0, 20), base64.substr(20)},
       inner},
      {"quoted-printable",
       {"Content-Type: message/rfc822", "Content-Transfer-Encoding: quoted-printable", "",
        "Subject: s", "", "caf=C3=A9 =", "end"},
       "Subject: s\r\n\r\ncaf\xC3\xA9 end\r\n"},
      {"a folded part header",
       {"Content-Type: message/rfc822;", " name=\"m.eml\"", "", "Subject: s"},
       "Subject: s\r\n"},
      {"the part header ends before a line that is no field",
       {"Content-Type: message/rfc822", "not a field", "Subject: s"},
       "not a field\r\nSubject: s\r\n"},
      {"nothing after the header", {"Content-Type: message/rfc822", ""}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMimePart part;
    part.Lines() = ListOf(c.lines);
    part.DecomposeParts();
    const std::string bytes = EmbeddedMessageBytes(part);
    EXPECT_EQ(bytes, c.bytes);
    TStringList read;
    read.SetText(bytes);
    Lines trimmed;
    // For a line of blanks only, find_last_not_of returns npos. Adding 1 wraps that to 0, so the
    // result is an empty string, as in the child's trimmed lines.
    for (const std::string& line : read)
      trimmed.push_back(line.substr(0, line.find_last_not_of(" \t") + 1));
    // Even with nothing after the header there is one child, and it has no lines.
    ASSERT_EQ(part.GetSubPartCount(), 1);
    EXPECT_EQ(part.GetSubPart(0)->Lines().Items(), trimmed);
  }
}

// --- the byte-range decomposer ------------------------------------------------------------------

TEST(MimePartBinary, DecomposesARangeAndNeverReadsOutsideIt) {
  // The first part has a header and plain text, the second only an encoding field. "AAEC" stands
  // for the bytes 0, 1 and 2, so decoding has to cope with a NUL at the start.
  const std::string message = "preamble\r\n--b\r\nContent-Type: text/plain\r\n\r\nfirst\r\n"
                              "--b\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n--b--\r\n"
                              "epilogue\r\n";
  TStringList header = ListOf({"Content-Type: multipart/mixed; boundary=b"});
  {
    TMimePart part;
    part.DecomposePartsBinary(header, message.data(), message.data() + message.size());
    EXPECT_EQ(part.PrePart().Items(), Lines{"preamble"});
    ASSERT_EQ(part.GetSubPartCount(), 2);
    EXPECT_EQ(Decoded(*part.GetSubPart(0)), "first");
    EXPECT_EQ(Decoded(*part.GetSubPart(1)), std::string("\0\1\2", 3));
    // The byte reader keeps the epilogue twice: in PartBody as one item with its CR LF, and in
    // PostPart split into lines.
    EXPECT_EQ(part.PartBody().Items(), Lines{"epilogue\r\n"});
    EXPECT_EQ(part.PostPart().Items(), Lines{"epilogue"});
  }
  // Every cut of the message without its closing delimiter, each in a buffer of its own size,
  // so that a read past the range is a sanitizer report.
  for (size_t cut = 0; cut <= message.size(); ++cut) {
    // At a cut of 0 the vector is empty and data() may be null, so an equal start and end must
    // pass as an empty range. The buffer is declared before the part and therefore outlives it.
    std::vector<char> bytes(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(cut));
    const char* start = bytes.data();
    TMimePart part;
    part.DecomposePartsBinary(header, start, start + bytes.size());
    // No result is compared here: the parts are decoded only so that their reads, too, stay within
    // the range for every cut.
    for (int i = 0; i < part.GetSubPartCount(); ++i)
      part.GetSubPart(i)->DecodePart();
  }
}

// --- the tree ----------------------------------------------------------------------------------

TEST(MimePartTree, AddDeleteAssign) {
  TMimePart parent;
  // The limit and the default charset are set before the children are added, because AddSubPart
  // passes them on to each new child.
  parent.SetMaxSubLevel(3);
  parent.SetDefaultCharset("ISO-8859-2");
  TMimePart* first = parent.AddSubPart();
  TMimePart* second = parent.AddSubPart();
  EXPECT_EQ(first->SubLevel(), 1);
  EXPECT_EQ(first->MaxSubLevel(), 3);
  EXPECT_EQ(first->DefaultCharset(), "ISO-8859-2");
  // Indexes outside the list, here one past the end and -1, are ignored.
  parent.DeleteSubPart(2);
  parent.DeleteSubPart(-1);
  EXPECT_EQ(parent.GetSubPartCount(), 2);
  parent.DeleteSubPart(0);
  // The second child moves up to index 0 but remains the same object, so a pointer to it stays
  // valid when a sibling is deleted.
  EXPECT_EQ(parent.GetSubPart(0), second);

  TMimePart source;
  // An empty charset name does not overwrite the target's name, but the code is copied regardless.
  // After Assign the two can thus disagree: the name stays ISO-8859-2 while the code is KOI8_R.
  source.SetCharset("");
  source.SetCharsetCode(KOI8_R);
  source.Lines() = ListOf({"x"});
  TMimePart target;
  target.SetCharset("ISO-8859-2");
  target.Assign(source);
  EXPECT_EQ(target.Charset(), "ISO-8859-2");
  EXPECT_EQ(target.CharsetCode(), KOI8_R);
  EXPECT_EQ(target.Lines().Items(), Lines{"x"});
  // A write to the target's list must not show in the source, whether or not the two shared their
  // lines after Assign.
  target.Lines().Add("y");
  EXPECT_EQ(source.Lines().Items(), Lines{"x"});
}

TEST(MimePartTree, WalkWithoutCallbackVisitsNothing) {
  TMimePart part;
  part.Lines() = ListOf({"Content-Type: multipart/mixed; boundary=b", "", "--b", "", "x"});
  part.DecomposeParts();
  // With no callback set, the walk has to return without calling anything. The second walk then
  // counts the root and its one child.
  part.WalkPart();
  int visits = 0;
  part.SetOnWalkPart([&](TMimePart&) { ++visits; });
  part.WalkPart();
  EXPECT_EQ(visits, 2);
}

} // namespace
} // namespace netloom
