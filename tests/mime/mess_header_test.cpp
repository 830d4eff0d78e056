#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/base/date_time.h"
#include "net/base/string_list.h"
#include "net/base/text_util.h"
#include "net/codec/charset.h"
#include "net/mime/mail_address.h"
#include "net/mime/mess_header.h"

namespace netloom {
namespace {

// The lines of a header block written with LF line ends.
TStringList Lines(std::string_view Text) {
  TStringList List;
  List.SetText(Text);
  return List;
}

TMessHeader Decoded(std::string_view Text) {
  TMessHeader Header;
  Header.DecodeHeaders(Lines(Text));
  return Header;
}

using Strings = std::vector<std::string>;

Strings Items(const TStringList& List) {
  return {List.begin(), List.end()};
}

// --- reading: the name table --------------------------------------------------------------------

TEST(DecodeHeaders, TakesEachKnownNameIntoItsFieldAndKeepsTheRestWhole) {
  using Field = std::function<std::string(const TMessHeader&)>;
  const Field From = [](const TMessHeader& H) { return H.From(); };
  const Field Subject = [](const TMessHeader& H) { return H.Subject(); };
  const Field Organization = [](const TMessHeader& H) { return H.Organization(); };
  const Field XMailer = [](const TMessHeader& H) { return H.XMailer(); };
  const Field ReplyTo = [](const TMessHeader& H) { return H.ReplyTo(); };
  const Field MessageID = [](const TMessHeader& H) { return H.MessageID(); };
  const Field None = [](const TMessHeader&) { return std::string(); };
  struct {
    const char* Block;
    Field Get;
    const char* Expected;
    Strings Custom; // what lands in CustomHeaders
  } Cases[] = {
      {"From: =?ISO-8859-1?Q?J=F6rg?= <j@example.org>\n", From, "Jörg <j@example.org>", {}},
      {"FROM:no-blank@example.org\n", From, "no-blank@example.org", {}},
      {"subject: \t Hello there \t\n", Subject, "Hello there", {}},
      {"Subject: =?UTF-8?B?RG9lLCBKw7ZyZw==?=\n", Subject, "Doe, Jörg", {}},
      {"Subject: first\nSubject: second\n", Subject, "second", {}},
      {"Organization: =?UTF-8?Q?Caf=C3=A9?= Ltd\n", Organization, "Café Ltd", {}},
      // the mailer's name is kept as written, encoded words and all
      {"X-Mailer: Tool =?UTF-8?Q?x?=\n", XMailer, "Tool =?UTF-8?Q?x?=", {}},
      {"Reply-To: =?UTF-8?Q?R=C3=A9mi?= <r@example.org>\n", ReplyTo, "Rémi <r@example.org>", {}},
      {"Message-ID:  <abc.123@example.org> \n", MessageID, "abc.123@example.org", {}},
      {"Message-ID: abc@example.org\n", MessageID, "abc@example.org", {}},
      // continuation lines are joined before the name is looked at (RFC 5322 section 2.2.3)
      {"Subject: one\n two\n\tthree\n", Subject, "one two three", {}},
      {"X-Long: a\n  b\n", None, "", {"X-Long: a b"}},
      // a blank before the colon is no known name; neither is a longer name with a known prefix
      {"Subject : hi\n", Subject, "", {"Subject : hi"}},
      {"Subject\t: hi\n", Subject, "", {"Subject\t: hi"}},
      {"Toast: bread\n", None, "", {"Toast: bread"}},
      {"X-Mailer-Version: 2\n", XMailer, "", {"X-Mailer-Version: 2"}},
      {"Resent-From: r@example.org\n", From, "", {"Resent-From: r@example.org"}},
      // a line that is neither a field nor a continuation is the body's first line (RFC 5322
      // section 2.2), not a header line
      {"no colon at all\n", None, "", {}},
      // the MIME fields belong to the body's part: neither a field nor a custom header
      {"MIME-Version: 1.0\nContent-Type: text/plain; charset=us-ascii\n"
       "Content-Transfer-Encoding: 7bit\nContent-ID: <c@x>\nContent-Disposition: inline\n"
       "Content-Description: note\n",
       None,
       "",
       {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Block);
    const TMessHeader Header = Decoded(C.Block);
    EXPECT_EQ(C.Get(Header), C.Expected);
    EXPECT_EQ(Items(Header.CustomHeaders()), C.Custom);
  }
}

TEST(DecodeHeaders, ReadsOnlyUpToTheEmptyLineAndClearsWhatCameBefore) {
  TMessHeader Header = Decoded("Subject: old\nTo: old@example.org\nX-Old: 1\nX-Priority: 1\n");
  ASSERT_EQ(Header.Priority(), MP_high);

  Header.DecodeHeaders(Lines("From: f@example.org\n\nSubject: in the body\nX-Body: 2\n"));
  EXPECT_EQ(Header.From(), "f@example.org");
  EXPECT_EQ(Header.Subject(), "");
  EXPECT_TRUE(Header.ToList().Empty());
  EXPECT_TRUE(Header.CustomHeaders().Empty());
  EXPECT_EQ(Header.Priority(), MP_unknown);

  // A block that starts with the empty line is an empty header.
  Header.DecodeHeaders(Lines("\nSubject: body\n"));
  EXPECT_EQ(Header.From(), "");
  EXPECT_EQ(Header.Subject(), "");
  EXPECT_EQ(Header.Date(), 0);
  EXPECT_TRUE(Header.CustomHeaders().Empty());
  EXPECT_EQ(Header.Priority(), MP_unknown);
  // CharsetCode is a setting, not a field of the message.
  EXPECT_EQ(Header.CharsetCode(), GetCurCP());
}

TEST(DecodeHeaders, ReadsTheDate) {
  const TMessHeader Header = Decoded("Date: Wed, 15 Mar 2023 12:00:00 +0000\n");
  EXPECT_EQ(Header.Date(), DecodeRfcDateTime("Wed, 15 Mar 2023 12:00:00 +0000"));
  EXPECT_NE(Header.Date(), 0);
}

// --- reading: address lists ---------------------------------------------------------------------

TEST(DecodeHeaders, SplitsAddressListsAtCommasOutsideQuotesBeforeDecoding) {
  struct {
    const char* Block;
    Strings To;
    Strings CC;
  } Cases[] = {
      {"To: a@example.org, b@example.org\n", {"a@example.org", "b@example.org"}, {}},
      {"To: \"Doe, John\" <j@example.org>, b@example.org\n",
       {"\"Doe, John\" <j@example.org>", "b@example.org"},
       {}},
      // a comma that only decoding brings forth does not split (RFC 2047 section 5: "," is
      // encoded inside a word of a phrase)
      {"To: =?UTF-8?Q?Doe=2C_J=C3=B6rg?= <j@example.org>, b@example.org\n",
       {"Doe, Jörg <j@example.org>", "b@example.org"},
       {}},
      {"To: =?ISO-2022-JP?B?GyRCTmtMWhsoQiAbJEIyVjtSGyhC?= <hanako@example.jp>\n",
       {"鈴木 花子 <hanako@example.jp>"},
       {}},
      // empty list elements (RFC 5322 section 4.4) are skipped
      {"To: , a@example.org,, ,\n", {"a@example.org"}, {}},
      {"To:\n", {}, {}},
      // every To and CC header adds to its list, also across continuation lines
      {"To: a@example.org\nCc: c@example.org,\n d@example.org\nTO: b@example.org\n"
       "CC: e@example.org\n",
       {"a@example.org", "b@example.org"},
       {"c@example.org", "d@example.org", "e@example.org"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Block);
    const TMessHeader Header = Decoded(C.Block);
    EXPECT_EQ(Items(Header.ToList()), C.To);
    EXPECT_EQ(Items(Header.CCList()), C.CC);
    EXPECT_TRUE(Header.CustomHeaders().Empty());
  }
}

// --- reading: priority --------------------------------------------------------------------------

class TPriorityProbe : public TMessHeader {
public:
  using TMessHeader::ParsePriority;
};

TEST(ParsePriority, ReadsTheFirstWordAsANumberOrAName) {
  struct {
    const char* Line;
    TMessPriority Expected;
  } Cases[] = {
      {"X-Priority: 1", MP_high},
      {"X-Priority: 2 (High)", MP_high},
      {"X-Priority:3", MP_normal},
      {"X-Priority: 4", MP_low},
      {"X-Priority: 5 (Lowest)", MP_low},
      {"X-Priority: 1\t(Highest)", MP_high},
      {"X-Priority: 003", MP_normal},
      {"X-Priority: 0", MP_unknown},
      {"X-Priority: 6", MP_unknown},
      {"X-Priority: 12", MP_unknown},
      {"X-Priority: 99999999999999999999999999", MP_unknown},
      {"X-Priority: -1", MP_unknown},
      {"X-Priority: 1a", MP_unknown},
      {"X-Priority: ", MP_unknown},
      {"X-Priority", MP_unknown},
      {"Priority: urgent", MP_high},
      {"Priority: HIGH", MP_high},
      {"Priority: Highest", MP_high},
      {"Priority: normal", MP_normal},
      {"Priority: Medium", MP_normal},
      {"Priority: non-urgent", MP_low},
      {"Priority: no-priority", MP_low},
      {"X-MSMAIL-Priority: Low", MP_low},
      {"X-MSMAIL-Priority: lowest", MP_low},
      {"Priority: emergency", MP_unknown},
      {"Priority: high-ish", MP_unknown},
      // only the first ':' separates the name
      {"Priority: low: really", MP_unknown},
  };
  TPriorityProbe Probe;
  for (const auto& C : Cases)
    EXPECT_EQ(Probe.ParsePriority(C.Line), C.Expected) << C.Line;
}

TEST(DecodeHeaders, PriorityHeaderWinsOverXPriorityWhichWinsOverMSMail) {
  struct {
    const char* Block;
    TMessPriority Expected;
  } Cases[] = {
      {"X-Priority: 2 (High)\n", MP_high},
      {"Priority: normal\n", MP_normal},
      {"X-MSMail-Priority: Low\n", MP_low},
      {"X-Priority: 1\nPriority: non-urgent\n", MP_low},
      {"X-MSMAIL-Priority: Low\nX-Priority: 1\n", MP_high},
      {"Priority: bogus\nX-Priority: 5\nX-MSMAIL-Priority: High\n", MP_low},
      {"X-Priority: 9\nX-MSMAIL-Priority: High\n", MP_high},
      // a later header of the same name replaces the earlier one
      {"Priority: urgent\nPriority: normal\n", MP_normal},
      {"Subject: none\n", MP_unknown},
  };
  TMessHeader Header;
  for (const auto& C : Cases) {
    Header.DecodeHeaders(Lines(C.Block)); // one object: nothing may stay from the last block
    EXPECT_EQ(Header.Priority(), C.Expected) << C.Block;
    EXPECT_TRUE(Header.CustomHeaders().Empty()) << C.Block;
  }
}

// --- writing ------------------------------------------------------------------------------------

class EncodeHeaders : public ::testing::Test {
protected:
  // Every field set, each to a value that needs no encoding, so that the lines are exact.
  EncodeHeaders() {
    Header.SetFrom("John Doe <john@example.org>");
    Header.ToList().Add("a@example.org");
    Header.ToList().Add("Bee <b@example.org>");
    Header.SetSubject("Quarterly report");
    Header.SetDate(EncodeDate(2023, 3, 15) + EncodeTime(12, 0, 0, 0));
    Header.CCList().Add("c@example.org");
    Header.SetOrganization("Acme");
    Header.SetXMailer("Mailer 2.1");
    Header.SetMessageID(" id.1@example.org\t");
    Header.SetReplyTo("Rae <r@example.org>");
    Header.CustomHeaders().Add("X-Custom: 1");
    Header.CustomHeaders().Add("X-Other: 2");
  }

  Strings Encode() {
    TStringList Out;
    Header.EncodeHeaders(Out);
    return Items(Out);
  }

  TMessHeader Header;
};

TEST_F(EncodeHeaders, WritesEveryFieldInItsPlaceBeforeTheLinesAlreadyThere) {
  Header.SetPriority(MP_high);
  TStringList Out = Lines("\nBody line\n");
  Header.EncodeHeaders(Out);
  const Strings Expected = {
      "From: \"John Doe\" <john@example.org>",
      "To: a@example.org, \"Bee\" <b@example.org>",
      "Subject: Quarterly report",
      "Date: " + Rfc822DateTime(Header.Date()),
      "CC: c@example.org",
      "Organization: Acme",
      "MIME-Version: 1.0 (produced by Netloom)",
      "X-mailer: Mailer 2.1",
      "Message-ID: <id.1@example.org>",
      "Reply-To: r@example.org",
      "Priority: urgent",
      "X-Priority: 1",
      "X-MSMAIL-Priority: High",
      "X-Custom: 1",
      "X-Other: 2",
      "",
      "Body line",
  };
  EXPECT_EQ(Items(Out), Expected);
  EXPECT_TRUE(Rfc822DateTime(Header.Date()).starts_with("Wed, 15 Mar 2023 12:00:00 "));
}

TEST_F(EncodeHeaders, WritesThreePriorityLinesForHighAndLowOnly) {
  struct {
    TMessPriority Priority;
    Strings Written;
  } Cases[] = {
      {MP_high, {"Priority: urgent", "X-Priority: 1", "X-MSMAIL-Priority: High"}},
      {MP_low, {"Priority: non-urgent", "X-Priority: 5", "X-MSMAIL-Priority: low"}},
      {MP_normal, {}},
      {MP_unknown, {}},
  };
  for (const auto& C : Cases) {
    Header.SetPriority(C.Priority);
    const Strings Out = Encode();
    // They stand between Reply-To and the custom headers.
    const auto ReplyTo = std::find(Out.begin(), Out.end(), "Reply-To: r@example.org");
    ASSERT_NE(ReplyTo, Out.end());
    EXPECT_EQ(Strings(ReplyTo + 1, Out.end() - 2), C.Written) << C.Priority;
    // What was written reads back as the same priority; normal is written as nothing.
    TStringList Written;
    Header.EncodeHeaders(Written);
    TMessHeader Back;
    Back.DecodeHeaders(Written);
    EXPECT_EQ(Back.Priority(), C.Priority == MP_normal ? MP_unknown : C.Priority);
  }
}

TEST(EncodeHeaders_Empty, WritesFromDateMimeVersionAndTheLibrarysMailerAndKeepsTheDate) {
  TMessHeader Header;
  const TDateTime Before = GetUTTime() + TimeZoneBias() / 1440.0;
  TStringList Out;
  Header.EncodeHeaders(Out);
  const TDateTime After = GetUTTime() + TimeZoneBias() / 1440.0;

  // Date 0 became the local time of the call, and stays.
  const TDateTime Second = 1.0 / 86400;
  EXPECT_GE(Header.Date(), Before - Second);
  EXPECT_LE(Header.Date(), After + Second);
  const Strings Expected = {
      "From: ",
      "Date: " + Rfc822DateTime(Header.Date()),
      "MIME-Version: 1.0 (produced by Netloom)",
      "X-mailer: Netloom mail library (netloom project)",
  };
  EXPECT_EQ(Items(Out), Expected);

  const TDateTime Kept = Header.Date();
  Out.Clear();
  Header.EncodeHeaders(Out);
  EXPECT_EQ(Header.Date(), Kept);
  EXPECT_EQ(Items(Out), Expected);
}

TEST_F(EncodeHeaders, LeavesOutEmptyAddressesAndBlankCustomLines) {
  Header.ToList().Clear();
  Header.ToList().Add("");
  Header.ToList().Add("a@example.org");
  Header.ToList().Add("  ");
  Header.ToList().Add("b@example.org");
  Header.CCList().Clear();
  Header.CCList().Add("");
  Header.CustomHeaders().Clear();
  Header.CustomHeaders().Add("X-A: 1");
  Header.CustomHeaders().Add("   ");
  Header.CustomHeaders().Add("");
  Header.CustomHeaders().Add("X-B: 2");
  const Strings Out = Encode();
  EXPECT_EQ(Out[1], "To: a@example.org, b@example.org");
  EXPECT_EQ(std::count_if(Out.begin(), Out.end(),
                          [](const std::string& L) { return L.starts_with("CC:"); }),
            0);
  EXPECT_EQ(Strings(Out.end() - 2, Out.end()), (Strings{"X-A: 1", "X-B: 2"}));
}

// Reply-To is an address list held as one decoded text: every address is kept, bare.
TEST_F(EncodeHeaders, WritesEveryReplyToAddressBare) {
  struct {
    const char* ReplyTo;
    const char* Line;
  } Cases[] = {
      {"r@example.org", "Reply-To: r@example.org"},
      {"Rae <r@example.org>", "Reply-To: r@example.org"},
      {"\"Doe, John\" <j@example.org>", "Reply-To: j@example.org"},
      // a display name whose comma came out of an encoded word
      {"Doe, John <j@example.org>", "Reply-To: j@example.org"},
      {"A <a@example.org>, B <b@example.org>", "Reply-To: a@example.org, b@example.org"},
      {"a@example.org, Bee <b@example.org>", "Reply-To: a@example.org, b@example.org"},
  };
  for (const auto& C : Cases) {
    Header.SetReplyTo(C.ReplyTo);
    const Strings Out = Encode();
    EXPECT_EQ(Out[9], C.Line) << C.ReplyTo;
  }
}

// RFC 5322 section 2.2: a field body holds no line break; one inside a value must not become a
// header line of its own when the lines are joined into a message.
TEST_F(EncodeHeaders, NoValueCanAddHeaderLines) {
  const std::string Evil = "\r\nBcc: evil@example.net\nX-Evil: 1\r";
  Header.SetFrom("John <john@example.org" + Evil + ">");
  Header.ToList().Add("t@example.org" + Evil);
  Header.CCList().Add("Cee" + Evil + " <c@example.org>");
  Header.SetSubject("Hi" + Evil);
  Header.SetOrganization("Acme" + Evil);
  Header.SetXMailer("Mailer" + Evil);
  Header.SetMessageID("id@example.org" + Evil + "x");
  Header.SetReplyTo("r@example.org" + Evil);
  Header.CustomHeaders().Add("X-Custom: 3" + Evil);
  const Strings Out = Encode();
  for (const std::string& Line : Out)
    EXPECT_EQ(Line.find_first_of("\r\n"), std::string::npos) << Line;

  // Joined into a message and split again, the block keeps its lines.
  std::string Text;
  for (const std::string& Line : Out)
    Text += Line + "\r\n";
  const TStringList Joined = Lines(Text);
  EXPECT_EQ(Joined.Count(), static_cast<int>(Out.size()));
  TMessHeader Back;
  Back.DecodeHeaders(Joined);
  EXPECT_EQ(Back.FindHeader("Bcc"), "");
  EXPECT_EQ(Back.FindHeader("X-Evil"), "");
  EXPECT_EQ(Items(Back.CustomHeaders()).size(), 3u) << Joined.Text();
}

// --- custom header lookup -----------------------------------------------------------------------

TEST(FindHeader, MatchesAPrefixOfTheWholeLineWithoutRegardToCase) {
  TMessHeader Header = Decoded("Received: from a\nX-Spam-Status: No, score=1.2\nx-spam: yes\n"
                               "Received: from b\nX-Spam-Flag:NO\nX-Empty:\n");
  // A line without a colon would begin the body in a decoded block; the caller may still put one
  // into the list, and its value is empty.
  Header.CustomHeaders().Add("ReceivedNoColon");
  struct {
    const char* Name;
    const char* Value;
    Strings All;
  } Cases[] = {
      {"Received:", "from a", {"from a", "from b"}},
      {"received", "from a", {"from a", "from b", ""}},
      // a name also finds the longer names that begin with it
      {"X-Spam", "No, score=1.2", {"No, score=1.2", "yes", "NO"}},
      {"X-SPAM:", "yes", {"yes"}},
      {"X-Spam-Flag", "NO", {"NO"}},
      {"X-Empty", "", {""}},
      {"X-None", "", {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(Header.FindHeader(C.Name), C.Value);
    TStringList All = Lines("left over\n");
    Header.FindHeaderList(C.Name, All);
    EXPECT_EQ(Items(All), C.All);
  }
}

// --- round trips --------------------------------------------------------------------------------

// Japanese names and subject go out as encoded words (7-bit lines) and come back whole.
TEST(EncodeHeaders_RoundTrip, JapaneseNamesAndSubject) {
  TMessHeader Out;
  Out.SetFrom("山田太郎 <taro@example.jp>");
  Out.ToList().Add("鈴木 花子 <hanako@example.jp>");
  Out.ToList().Add("\"Doe, John\" <john@example.org>");
  Out.CCList().Add("佐藤 <sato@example.jp>");
  Out.SetSubject("会議の件について (再送): 明日 10:00");
  Out.SetOrganization("株式会社ネットルーム");
  Out.SetReplyTo("山田 <taro@example.jp>");
  Out.SetPriority(MP_low);
  TStringList Lines;
  Out.EncodeHeaders(Lines);
  for (const std::string& Line : Lines)
    for (unsigned char C : Line)
      ASSERT_LT(C, 128) << Line;

  TMessHeader In;
  TStringList Received;
  Received.SetText(Lines.Text() + "\nbody\n");
  In.DecodeHeaders(Received);
  EXPECT_EQ(GetEmailDesc(In.From()), "山田太郎");
  EXPECT_EQ(GetEmailAddr(In.From()), "taro@example.jp");
  ASSERT_EQ(In.ToList().Count(), 2);
  EXPECT_EQ(GetEmailDesc(In.ToList()[0]), "鈴木 花子");
  EXPECT_EQ(GetEmailAddr(In.ToList()[0]), "hanako@example.jp");
  EXPECT_EQ(GetEmailDesc(In.ToList()[1]), "Doe, John");
  ASSERT_EQ(In.CCList().Count(), 1);
  EXPECT_EQ(GetEmailDesc(In.CCList()[0]), "佐藤");
  EXPECT_EQ(In.Subject(), Out.Subject());
  EXPECT_EQ(In.Organization(), Out.Organization());
  EXPECT_EQ(In.ReplyTo(), "taro@example.jp");
  EXPECT_NEAR(In.Date(), Out.Date(), 1.0 / 86400); // written to the second
  EXPECT_EQ(In.Priority(), MP_low);
  EXPECT_TRUE(In.CustomHeaders().Empty()) << In.CustomHeaders().Text();
}

// The preferred charsets are kept where one carries the text; a text that none carries whole goes
// out in UTF-8 rather than with '?' in place of its characters.
TEST(EncodeHeaders_RoundTrip, TextsNoPreferredCharsetCarriesGoOutInUtf8) {
  struct {
    const char* Text;
    const char* Charset; // of the encoded words written
  } Cases[] = {
      {"会議の件について", "ISO-2022-JP"},
      {"Grüße aus Köln", "ISO-8859-1"},
      {"Marilù Gioffré ♥", "UTF-8"},
      {"Ελληνικά и русский", "UTF-8"},
      {"題名ｱｲｳ", "UTF-8"}, // half-width katakana: not in ISO-2022-JP
      // the charset is chosen on the first kilobyte; what comes after must not be lost either
      {"", "UTF-8"},
  };
  for (const auto& C : Cases) {
    std::string Text = C.Text;
    if (Text.empty()) Text = std::string(1100, 'a') + " é ♥";
    SCOPED_TRACE(Text);
    TMessHeader Out;
    Out.SetFrom(Text + " <x@example.org>");
    Out.SetSubject(Text);
    Out.SetOrganization(Text);
    TStringList Written;
    Out.EncodeHeaders(Written);
    EXPECT_TRUE(Written[0].starts_with("From: \"=?" + std::string(C.Charset) + "?")) << Written[0];
    EXPECT_TRUE(Written[1].starts_with("Subject: =?" + std::string(C.Charset) + "?")) << Written[1];
    TMessHeader In;
    In.DecodeHeaders(Written);
    EXPECT_EQ(GetEmailDesc(In.From()), Text);
    EXPECT_EQ(In.Subject(), Text);
    EXPECT_EQ(In.Organization(), Text);
  }
}

TEST(DecodeHeaders_RoundTrip, IsoTwoThousandTwentyTwoJapaneseSubject) {
  const TMessHeader Header = Decoded("Subject: =?ISO-2022-JP?B?GyRCMnE1RCRON28kSyREJCQkRhsoQg==?=\n"
                                     "From: =?iso-2022-jp?B?GyRCTmtMWhsoQiAbJEIyVjtSGyhC?=\n"
                                     " <hanako@example.jp>\n");
  EXPECT_EQ(Header.Subject(), "会議の件について");
  EXPECT_EQ(Header.From(), "鈴木 花子 <hanako@example.jp>");
}

// --- a header class of one's own ---------------------------------------------------------------

// Reads one more name, and resets it with the rest.
class TTrackedHeader : public TMessHeader {
public:
  const std::string& Tracking() const { return FTracking; }
  void Clear() override {
    TMessHeader::Clear();
    FTracking.clear();
  }

protected:
  bool DecodeHeader(const std::string& Value) override {
    if (!StartsText("X-TRACKING:", Value)) return TMessHeader::DecodeHeader(Value);
    FTracking = Trim(std::string_view(Value).substr(11));
    return true;
  }

private:
  std::string FTracking;
};

TEST(TMessHeaderClass, CreatesADerivedHeaderThatReadsMoreNames) {
  const TMessHeaderClass HeaderClass = [] { return std::make_unique<TTrackedHeader>(); };
  std::unique_ptr<TMessHeader> Header = HeaderClass();
  Header->DecodeHeaders(Lines("X-Tracking: T-42\nSubject: parcel\nX-Other: 1\n"));
  auto& Tracked = dynamic_cast<TTrackedHeader&>(*Header);
  EXPECT_EQ(Tracked.Tracking(), "T-42");
  EXPECT_EQ(Header->Subject(), "parcel");
  EXPECT_EQ(Items(Header->CustomHeaders()), Strings{"X-Other: 1"});

  // DecodeHeaders empties the derived field through the virtual Clear.
  Header->DecodeHeaders(Lines("Subject: next\n"));
  EXPECT_EQ(Tracked.Tracking(), "");

  // The default factory gives the plain header, which keeps the line.
  const TMessHeaderClass Plain = [] { return std::make_unique<TMessHeader>(); };
  std::unique_ptr<TMessHeader> Base = Plain();
  Base->DecodeHeaders(Lines("X-Tracking: T-42\n"));
  EXPECT_EQ(Items(Base->CustomHeaders()), Strings{"X-Tracking: T-42"});
}

// --- size ---------------------------------------------------------------------------------------

// Headers from the network may be huge; these run in a moment when reading is linear in the size
// of the block.
TEST(DecodeHeaders, HugeFoldedFieldsAndAddressLists) {
  constexpr int Count = 100000;
  std::string Block = "Subject: s";
  for (int I = 0; I < Count; ++I)
    Block += "\n w";
  Block += "\nTo: a0@x";
  for (int I = 1; I < Count; ++I)
    Block += ", a" + std::to_string(I) + "@x";
  Block += "\nX-Many: m";
  for (int I = 0; I < Count; ++I)
    Block += "\n\tm";
  Block += "\n\n";
  const TMessHeader Header = Decoded(Block);
  EXPECT_EQ(Header.Subject().size(), 1 + 2u * Count);
  ASSERT_EQ(Header.ToList().Count(), Count);
  EXPECT_EQ(Header.ToList()[Count - 1], "a" + std::to_string(Count - 1) + "@x");
  ASSERT_EQ(Header.CustomHeaders().Count(), 1);
  EXPECT_EQ(Header.CustomHeaders()[0].size(), 9 + 2u * Count);

  TStringList Out = Lines("body\n");
  TMessHeader Copy = Header;
  Copy.EncodeHeaders(Out);
  EXPECT_EQ(Out[Out.Count() - 1], "body");
}

// --- real mail ----------------------------------------------------------------------------------

// The header block of every message of the mail corpus: what is written from its fields reads
// back to the same fields.
TEST(DecodeHeaders_RoundTrip, EveryCorpusHeader) {
  int Messages = 0;
  for (const auto& Entry : std::filesystem::directory_iterator(NETLOOM_CORPUS_DIR)) {
    if (Entry.path().extension() != ".eml") continue;
    SCOPED_TRACE(Entry.path().filename().string());
    TStringList Message;
    Message.LoadFromFile(Entry.path().string());
    TMessHeader First;
    First.DecodeHeaders(Message);
    TStringList Written;
    TMessHeader Copy = First;
    Copy.EncodeHeaders(Written);
    TMessHeader Second;
    Second.DecodeHeaders(Written);
    // Raw 8-bit bytes in no declared charset are not UTF-8 text, which is what CharsetCode
    // says the fields hold, and cannot go out unchanged.
    auto IsUtf8 = [](const std::string& Text) { return UCS4toUTF8(UTF8toUCS4(Text)) == Text; };
    auto Same = [&](const std::string& A, const std::string& B) {
      EXPECT_EQ(GetEmailAddr(A), GetEmailAddr(B));
      if (IsUtf8(GetEmailDesc(A))) {
        EXPECT_EQ(GetEmailDesc(A), GetEmailDesc(B));
      }
    };
    if (!First.From().empty()) Same(First.From(), Second.From());
    ASSERT_EQ(First.ToList().Count(), Second.ToList().Count());
    for (int I = 0; I < First.ToList().Count(); ++I)
      Same(First.ToList()[I], Second.ToList()[I]);
    ASSERT_EQ(First.CCList().Count(), Second.CCList().Count());
    for (int I = 0; I < First.CCList().Count(); ++I)
      Same(First.CCList()[I], Second.CCList()[I]);
    if (IsUtf8(First.Subject())) {
      EXPECT_EQ(First.Subject(), Second.Subject());
    }
    if (IsUtf8(First.Organization())) {
      EXPECT_EQ(First.Organization(), Second.Organization());
    }
    EXPECT_EQ(First.MessageID(), Second.MessageID());
    // Normal priority is written as no priority at all.
    EXPECT_EQ(First.Priority() == MP_normal ? MP_unknown : First.Priority(), Second.Priority());
    if (First.Date() != 0) {
      EXPECT_NEAR(First.Date(), Second.Date(), 1.0 / 86400);
    }
    EXPECT_EQ(Items(First.CustomHeaders()), Items(Second.CustomHeaders()));
    ++Messages;
  }
  EXPECT_GT(Messages, 50);
}

} // namespace
} // namespace netloom
