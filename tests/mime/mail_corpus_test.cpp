// Real mail read the way the mail receiver reads it: every message of the mail corpus
// (tests/data/mail) is loaded as lines, decoded into header and part tree, and each top-level part
// is walked on a fresh copy whose callback decomposes and decodes every node. The sender, the
// subject, the leaf parts (type, file name, decoded bytes) and the file names of the message/*
// parts must match tests/data/mime/mail_corpus.tsv, which holds Python's email package's reading of
// the same files next to the expected one, with a reason for every place where the two differ
// (tests/tools/gen_mail_corpus_reference.py).
//
// With NETLOOM_MAIL_CORPUS_DUMP set to a file name the test also writes its own reading there,
// which the generator compares with Python's.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <openssl/evp.h>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/base/text_util.h"
#include "net/mime/mime_mess.h"
#include "tests/support/test_data.h"

namespace netloom {
namespace {

using netloom_test::SplitTabs;
using netloom_test::ToHex;
using netloom_test::Unescape;

const std::string CorpusDir = NETLOOM_CORPUS_DIR;
// The table's value for an item one reading has and the other has not.
const std::string Absent = "(absent)";

struct TLeaf {
  std::string Type; // primary/secondary, lower case
  std::string FileName;
  std::string Content; // DecodedLines
};

struct TReading {
  std::string From;
  std::string Subject;
  std::vector<TLeaf> Leaves;             // in walk order
  std::vector<std::string> MessageNames; // file names of the message/* parts, in walk order
  int NonEmptyMessages = 0;              // message/* parts that decoded to something
};

TLeaf LeafOf(const TMimePart& Part) {
  return {LowerCase(Part.Primary() + "/" + Part.Secondary()), Part.FileName(),
          Part.DecodedLines().DataString()};
}

// What one node adds to a reading once it is decomposed and decoded.
void Record(const TMimePart& Part, TReading& Reading) {
  if (Part.PrimaryCode() == MP_MESSAGE) {
    Reading.MessageNames.push_back(Part.FileName());
    Reading.NonEmptyMessages += !Part.DecodedLines().DataString().empty();
  }
  if (Part.GetSubPartCount() == 0) Reading.Leaves.push_back(LeafOf(Part));
}

// The message of a corpus file decoded, and the sender and subject read from its header.
TReading StartReading(const std::string& Path, TMimeMess& Mess) {
  Mess.Lines().LoadFromFile(Path);
  Mess.DecodeMessage();
  TReading Reading;
  Reading.From = Mess.Header().From();
  Reading.Subject = Mess.Header().Subject();
  return Reading;
}

// What the mail receiver takes from one message: the decoded sender and subject, and every part
// its walk reaches that has no parts of its own.
TReading ReadAsReceiver(const std::string& Path) {
  TMimeMess Mess;
  TReading Reading = StartReading(Path, Mess);

  TMimePart& Root = Mess.MessagePart();
  Root.DecomposeParts();
  auto Visit = [&Reading](TMimePart& Part) {
    Part.DecomposeParts();
    Part.DecodePart();
    Record(Part, Reading);
  };
  // Each top-level part is walked on a copy of its fields and lines, without its children.
  auto Walk = [&Visit](const TMimePart& Body) {
    TMimePart Copy;
    Copy.SetOnWalkPart(Visit);
    Copy.Clear();
    Copy.Assign(Body);
    Copy.WalkPart();
  };
  if (Root.GetSubPartCount() == 0) {
    Walk(Root);
  } else {
    for (int I = 0; I < Root.GetSubPartCount(); ++I)
      Walk(*Root.GetSubPart(I));
  }
  return Reading;
}

// The same message read from the tree DecodeMessage built, each node decoded where it stands.
TReading ReadTree(const std::string& Path) {
  TMimeMess Mess;
  TReading Reading = StartReading(Path, Mess);
  // Like the receiver, the root only when it has no parts.
  TMimePart& Root = Mess.MessagePart();
  std::vector<TMimePart*> Pending;
  for (int I = Root.GetSubPartCount() - 1; I >= 0; --I)
    Pending.push_back(Root.GetSubPart(I));
  if (Pending.empty()) Pending.push_back(&Root);
  while (!Pending.empty()) {
    TMimePart* Part = Pending.back();
    Pending.pop_back();
    Part->DecodePart();
    Record(*Part, Reading);
    for (int I = Part->GetSubPartCount() - 1; I >= 0; --I)
      Pending.push_back(Part->GetSubPart(I));
  }
  return Reading;
}

std::string Sha256(const std::string& Data) {
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int Length = 0;
  EXPECT_EQ(EVP_Digest(Data.data(), Data.size(), Digest, &Length, EVP_sha256(), nullptr), 1);
  return ToHex(std::string(reinterpret_cast<const char*>(Digest), Length));
}

// The reading as the table's items: name and value, values with bytes, not escapes.
std::vector<std::pair<std::string, std::string>> ItemsOf(const TReading& Reading) {
  std::vector<std::pair<std::string, std::string>> Items = {
      {"From", Reading.From},
      {"Subject", Reading.Subject},
      {"leaves", std::to_string(Reading.Leaves.size())}};
  for (size_t I = 0; I < Reading.Leaves.size(); ++I) {
    const TLeaf& Leaf = Reading.Leaves[I];
    const std::string Name = "leaf " + std::to_string(I) + " ";
    Items.emplace_back(Name + "type", Leaf.Type);
    Items.emplace_back(Name + "filename", Leaf.FileName);
    Items.emplace_back(Name + "content",
                       std::to_string(Leaf.Content.size()) + " " + Sha256(Leaf.Content));
  }
  for (size_t I = 0; I < Reading.MessageNames.size(); ++I)
    Items.emplace_back("message " + std::to_string(I) + " filename", Reading.MessageNames[I]);
  return Items;
}

std::string Escape(const std::string& Bytes) {
  std::string Out;
  for (unsigned char C : Bytes) {
    if ((C > 32 && C < 127 && C != '\\') || C == ' ') {
      Out += static_cast<char>(C);
    } else {
      const char* Digits = "0123456789ABCDEF";
      Out += "\\x";
      Out += Digits[C >> 4];
      Out += Digits[C & 15];
    }
  }
  return Out;
}

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> Files;
  for (const auto& Entry : std::filesystem::directory_iterator(CorpusDir))
    if (Entry.path().extension() == ".eml") Files.push_back(Entry.path().filename().string());
  std::sort(Files.begin(), Files.end());
  return Files;
}

struct TRow {
  std::string Python;
  std::string Expected;
  std::string Reason;
};

// file -> item -> row, from the table.
std::map<std::string, std::map<std::string, TRow>> LoadTable() {
  std::map<std::string, std::map<std::string, TRow>> Table;
  std::ifstream In(NETLOOM_TEST_DATA_DIR "/mime/mail_corpus.tsv", std::ios::binary);
  EXPECT_TRUE(In) << "missing tests/data/mime/mail_corpus.tsv";
  std::string Line;
  while (std::getline(In, Line)) {
    if (Line.empty() || Line[0] == '#') continue;
    const std::vector<std::string> F = SplitTabs(Line);
    EXPECT_EQ(F.size(), 5u) << Line;
    if (F.size() != 5) continue;
    Table[F[0]][F[1]] = {Unescape(F[2]), Unescape(F[3]), F[4]};
  }
  return Table;
}

class MailCorpus : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::is_directory(CorpusDir))
        << "the mail corpus is missing: " << CorpusDir << " (tests/data/mail)";
  }
};

// Every message is in the table and every message of the table is in the corpus: none is left
// out without a word.
TEST_F(MailCorpus, TableCoversEveryMessage) {
  const std::vector<std::string> Files = CorpusFiles();
  EXPECT_GT(Files.size(), 70u);
  const auto Table = LoadTable();
  std::set<std::string> Listed;
  for (const auto& [File, Rows] : Table)
    Listed.insert(File);
  EXPECT_EQ(std::set<std::string>(Files.begin(), Files.end()), Listed);
}

TEST_F(MailCorpus, ReadsLikeTheReferenceOrAsTheTableExplains) {
  const auto Table = LoadTable();
  std::ofstream Dump;
  if (const char* Path = std::getenv("NETLOOM_MAIL_CORPUS_DUMP")) Dump.open(Path);
  int Differences = 0;
  int Compared = 0;
  for (const std::string& File : CorpusFiles()) {
    SCOPED_TRACE(File);
    const TReading Reading = ReadAsReceiver(CorpusDir + "/" + File);
    const auto Items = ItemsOf(Reading);
    for (const auto& [Item, Value] : Items)
      if (Dump) Dump << File << '\t' << Item << '\t' << Escape(Value) << '\n';
    const auto Rows = Table.find(File);
    if (Rows == Table.end()) continue; // reported by TableCoversEveryMessage
    std::set<std::string> Seen;
    for (const auto& [Item, Value] : Items) {
      Seen.insert(Item);
      const auto Row = Rows->second.find(Item);
      if (Row == Rows->second.end()) {
        ADD_FAILURE() << Item << " is not in the table; we give " << Escape(Value);
        continue;
      }
      const TRow& R = Row->second;
      SCOPED_TRACE(Item + (R.Reason.empty() ? "" : "  [" + R.Reason + "]"));
      // A row differs from Python's reading exactly when it says why.
      EXPECT_EQ(R.Expected != R.Python, !R.Reason.empty());
      Differences += R.Expected != R.Python;
      EXPECT_EQ(Escape(Value), Escape(R.Expected));
      ++Compared;
    }
    // Items only Python has are written as absent from our reading; any other is a part or a
    // field we should have found.
    for (const auto& [Item, R] : Rows->second)
      if (!Seen.count(Item) && R.Expected != Absent)
        ADD_FAILURE() << "expected " << Item << " = " << Escape(R.Expected) << ", not found";
  }
  EXPECT_GT(Compared, 300);
  EXPECT_GT(Differences, 0);
}

// The receiver decomposes again, on copies, what DecodeMessage already decomposed; that must
// change nothing. And a message/* part decodes to nothing itself: its content is its child.
TEST_F(MailCorpus, ReceiverWalkReadsTheTreeDecodeMessageBuilt) {
  for (const std::string& File : CorpusFiles()) {
    SCOPED_TRACE(File);
    const TReading Walked = ReadAsReceiver(CorpusDir + "/" + File);
    const TReading Direct = ReadTree(CorpusDir + "/" + File);
    EXPECT_EQ(ItemsOf(Walked), ItemsOf(Direct));
    EXPECT_EQ(Walked.NonEmptyMessages, 0);
    EXPECT_EQ(Direct.NonEmptyMessages, 0);
  }
}

} // namespace
} // namespace netloom
