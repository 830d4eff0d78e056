#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/codec/transfer_codec.h"
#include "tests/support/test_data.h"

namespace netloom {
namespace {

using netloom_test::FromHex;
using netloom_test::RandomBytes;
using netloom_test::ToHex;

using TCodec = std::function<std::string(std::string_view)>;

const std::map<std::string, TCodec>& Codecs() {
  static const std::map<std::string, TCodec> Map = {
      {"EncodeBase64", EncodeBase64},
      {"DecodeBase64", DecodeBase64},
      {"EncodeBase64mod", EncodeBase64mod},
      {"DecodeBase64mod", DecodeBase64mod},
      {"EncodeUU", EncodeUU},
      {"DecodeUU", DecodeUU},
      {"DecodeXX", DecodeXX},
      {"DecodeQuotedPrintable", DecodeQuotedPrintable},
      {"EncodeQuotedPrintable", EncodeQuotedPrintable},
      {"EncodeURL", EncodeURL},
      {"EncodeURLElement", EncodeURLElement},
      {"DecodeURL", DecodeURL},
  };
  return Map;
}

// --- vectors from Python's codecs (tests/tools/gen_codec_vectors.py) --------------------------

struct TVector {
  int Line;
  std::string Input, Expected, Note;
};

std::map<std::string, std::vector<TVector>> LoadVectors() {
  std::map<std::string, std::vector<TVector>> Result;
  std::ifstream File(NETLOOM_TEST_DATA_DIR "/codec/transfer_codec_vectors.tsv");
  std::string Text;
  int LineNumber = 0;
  while (std::getline(File, Text)) {
    ++LineNumber;
    if (Text.empty() || Text[0] == '#') continue;
    std::vector<std::string> Fields;
    std::stringstream Stream(Text);
    for (std::string Field; std::getline(Stream, Field, '\t');)
      Fields.push_back(Field);
    Fields.resize(4);
    Result[Fields[0]].push_back({LineNumber, FromHex(Fields[1]), FromHex(Fields[2]), Fields[3]});
  }
  return Result;
}

const std::map<std::string, std::vector<TVector>>& Vectors() {
  static const auto Loaded = LoadVectors();
  return Loaded;
}

class PythonVectors : public testing::TestWithParam<std::string> {};

TEST_P(PythonVectors, MatchEveryCase) {
  auto Found = Vectors().find(GetParam());
  ASSERT_NE(Found, Vectors().end()) << "no vectors for " << GetParam();
  const TCodec& Codec = Codecs().at(GetParam());
  for (const TVector& Case : Found->second) {
    EXPECT_EQ(ToHex(Codec(Case.Input)), ToHex(Case.Expected))
        << "vector line " << Case.Line << " (" << Case.Note << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(TransferCodec, PythonVectors,
                         testing::Values("EncodeBase64", "DecodeBase64", "EncodeBase64mod",
                                         "DecodeBase64mod", "EncodeUU", "DecodeUU", "DecodeXX",
                                         "DecodeQuotedPrintable", "EncodeQuotedPrintable",
                                         "EncodeURL", "EncodeURLElement", "DecodeURL"));

// --- the library's own edge cases -------------------------------------------------------------

struct TEdgeCase {
  const char* Function;
  std::string Input, Expected;
};

TEST(TransferCodec, EdgeCases) {
  const TEdgeCase Cases[] = {
      {"DecodeQuotedPrintable", "a=3Db", "a=b"},
      {"DecodeQuotedPrintable", "=4a", "J"},
      {"DecodeQuotedPrintable", "abc=\r\ndef", "abcdef"},
      {"DecodeQuotedPrintable", "abc=\ndef", "abcdef"},
      {"DecodeQuotedPrintable", "abc=\n\rdef", "abcdef"},
      {"DecodeQuotedPrintable", "abc=\r\rdef", "abc\rdef"}, // one CR per soft break
      {"DecodeQuotedPrintable", "=G1x", "=G1x"},
      {"DecodeQuotedPrintable", "abc=4", "abc"},
      {"DecodeQuotedPrintable", "abc=", "abc"},
      {"DecodeQuotedPrintable", "=", ""},
      {"DecodeURL", "a+b%20c", "a+b c"},
      {"DecodeURL", "%3d%3D", "=="},
      {"EncodeQuotedPrintable", "a=b\r\n", "a=3Db=0D=0A"},
      {"EncodeQuotedPrintable", "\xE9", "=E9"},
      {"EncodeQuotedPrintable", "a\tb  ", "a=09b  "},
      {"EncodeURL", "a b/c", "a%20b/c"},
      {"EncodeURLElement", "a b/c", "a%20b%2Fc"},
      {"EncodeBase64", "a", "YQ=="},
      {"EncodeBase64", "ab", "YWI="},
      {"EncodeBase64", "", ""},
      {"DecodeBase64", "YW\r\nJj", "abc"},
      {"DecodeBase64", "YWI", "ab"},
      {"DecodeBase64", "Y", ""},
      {"DecodeBase64", "", ""},
      {"DecodeBase64", "====", ""},
      {"DecodeUU", "`", ""},
      {"DecodeUU", " 86)C", ""},
      {"DecodeUU", "begin 644 file.txt", ""},
      {"DecodeUU", "#86)C", "abc"},
      {"DecodeUU", "", ""},
      {"EncodeUU", "abc", "#86)C"},
      {"EncodeUU", "", "`"},
      {"EncodeUU", std::string(64, 'x'), ""},
      {"DecodeXX", "begin 644 file.txt", ""},
      {"DecodeXX", "END", ""},
      {"DecodeXX", "1MK7X", "abc"},
      {"DecodeXX", "`abcd", ""}, // the count character is not an XX digit
  };
  for (const TEdgeCase& Case : Cases) {
    EXPECT_EQ(ToHex(Codecs().at(Case.Function)(Case.Input)), ToHex(Case.Expected))
        << Case.Function << "(\"" << Case.Input << "\")";
  }
}

// The table line is a UU convention only: an XX line starting with "table" is data, 57 bytes
// counted by 't'.
TEST(TransferCodec, DecodeXX_TableLineIsData) {
  EXPECT_EQ(DecodeUU("table"), "");
  EXPECT_EQ(DecodeXX("table").size(), 57u);
}

// Framing lines carry no data, but a complete data line is data whatever its first letters
// spell: a 37-byte UU line has the count 'E' and its digits may begin with "ND".
TEST(TransferCodec, DecodeUUXX_CompleteDataLineIsNeverAMarker) {
  std::string Data = "\xBA\x40" + std::string(35, 'x'); // digits "ND..." after the count 'E'
  std::string Line = EncodeUU(Data);
  ASSERT_EQ(Line.substr(0, 3), "END");
  EXPECT_EQ(DecodeUU(Line), Data);
  for (const char* Marker : {"end", "END", "End ", "begin 644 file.txt", "BEGIN", "table"})
    EXPECT_EQ(DecodeUU(Marker), "") << Marker;
  // In XX the count 'e' announces 42 bytes: a complete line is data, "end" alone a marker.
  std::string XXLine = "e" + std::string(56, '+');
  EXPECT_EQ(DecodeXX(XXLine), std::string(42, '\0'));
  EXPECT_EQ(DecodeXX("end"), "");
  EXPECT_EQ(DecodeXX("ENDING"), ""); // short lines keep the marker rule
}

// Each encoder escapes exactly its set, byte by byte, with upper-case hex.
TEST(TransferCodec, EscapeEncoders_EscapeExactlyTheirSets) {
  auto Listed = [](std::string_view Bytes) {
    return
        [Bytes](unsigned char Byte) { return Bytes.find(static_cast<char>(Byte)) != Bytes.npos; };
  };
  auto QPSafe = Listed("=");
  auto WordSafe = Listed("\"(),/:;<=>?@[\\]_");
  auto UrlUnsafe = Listed(" \"%<>[\\]^`{|}");
  auto UrlDelimiters = Listed("#&+/:;=?@");
  struct TEncoder {
    const char* Name;
    std::string (*Encode)(std::string_view);
    char Delimiter;
    std::function<bool(unsigned char)> Escaped;
  } Encoders[] = {
      {"EncodeQuotedPrintable", EncodeQuotedPrintable, '=',
       [&](unsigned char B) { return B < 32 || B > 126 || QPSafe(B); }},
      {"EncodeSafeQuotedPrintable", EncodeSafeQuotedPrintable, '=',
       [&](unsigned char B) { return B < 32 || B > 126 || WordSafe(B); }},
      {"EncodeURL", EncodeURL, '%',
       [&](unsigned char B) { return B < 32 || B > 126 || UrlUnsafe(B); }},
      {"EncodeURLElement", EncodeURLElement, '%',
       [&](unsigned char B) { return B < 32 || B > 126 || UrlUnsafe(B) || UrlDelimiters(B); }},
  };
  for (const TEncoder& Encoder : Encoders) {
    for (unsigned Byte = 0; Byte < 256; ++Byte) {
      std::string Input(1, static_cast<char>(Byte));
      char Hex[4];
      std::snprintf(Hex, sizeof Hex, "%02X", Byte);
      std::string Expected = Encoder.Escaped(static_cast<unsigned char>(Byte))
                                 ? std::string(1, Encoder.Delimiter) + Hex
                                 : Input;
      EXPECT_EQ(Encoder.Encode(Input), Expected) << Encoder.Name << " of byte " << Byte;
    }
  }
}

TEST(TransferCodec, ByteSets_HoldTheirMembers) {
  EXPECT_EQ(NonAsciiChar.Count(), 32u + 129u);
  EXPECT_TRUE(NonAsciiChar.Contains(0) && NonAsciiChar.Contains(31) && NonAsciiChar.Contains(127));
  EXPECT_FALSE(NonAsciiChar.Contains(' ') || NonAsciiChar.Contains('~'));
  EXPECT_EQ(SpecialChar.Count(), 16u);
  EXPECT_EQ(URLSpecialChar.Count(), 33u + 12u + 129u);
  EXPECT_EQ(URLFullSpecialChar.Count(), 9u);
  EXPECT_EQ((URLSpecialChar + URLFullSpecialChar).Count(), 33u + 12u + 129u + 9u);
  EXPECT_EQ((SpecialChar - TSpecials{'_'}).Count(), 15u);
}

// A custom 64-character table has no pad; a shorter one cannot encode.
TEST(TransferCodec, Encode3to4_PadOnlyWithA65thCharacter) {
  std::string Digits64(Base64Alphabet.substr(0, 64));
  EXPECT_EQ(Encode3to4("a", Digits64), "YQ");
  EXPECT_EQ(Encode3to4("ab", Digits64), "YWI");
  EXPECT_EQ(Encode3to4("abc", Digits64), "YWJj");
  EXPECT_EQ(Encode3to4("a", Base64Alphabet), "YQ==");
  EXPECT_EQ(Encode3to4("abc", Digits64.substr(0, 63)), "");
}

// Tables other than the built-in ones go through the generic paths; their results must equal
// the built-in codecs' with the digits renamed.
TEST(TransferCodec, CustomTables_MatchBuiltInCodecsUnderRenaming) {
  // The Base64 alphabet rotated by one place, pad '*'.
  std::string Rotated(Base64Alphabet.substr(1, 63));
  Rotated += Base64Alphabet[0];
  Rotated += '*';
  auto Rename = [&](std::string Text) {
    for (char& Byte : Text) {
      size_t Position = Base64Alphabet.find(Byte);
      if (Position != std::string_view::npos) Byte = Rotated[Position];
    }
    return Text;
  };
  const TReverseTable RotatedReverse = MakeReverseTable(Rotated);
  std::mt19937 Random(7);
  for (size_t Size : {0u, 1u, 2u, 3u, 4u, 5u, 100u, 767u, 768u, 769u, 3000u}) {
    std::string Data = RandomBytes(Random, Size);
    std::string Encoded = Encode3to4(Data, Rotated);
    ASSERT_EQ(Encoded, Rename(EncodeBase64(Data))) << Size;
    EXPECT_EQ(Decode4to3(Encoded, Rotated), Data) << Size;
    // Line breaks make both the short and the long input leave the fast path now and then.
    std::string Broken;
    for (size_t Index = 0; Index < Encoded.size(); Index += 76)
      Broken += Encoded.substr(Index, 76) + "\r\n";
    EXPECT_EQ(Decode4to3Ex(Broken, RotatedReverse), Data) << Size;
  }
  EXPECT_EQ(Decode4to3Ex("YWJj", Base64ReverseTable), "abc");
  // The strict decoder reads the pad of a 65-character table, and only of the 65th position.
  EXPECT_EQ(Decode4to3("ZXKk", Rotated), "abc");
  EXPECT_EQ(Decode4to3("ZR**", Rotated), "a");
}

// Non-digits at any position must not disturb the decoded bytes, wherever they fall relative to
// the groups the fast path reads.
TEST(TransferCodec, DecodeBase64_SkipsNonDigitsAtEveryPosition) {
  std::mt19937 Random(11);
  const std::string Noise[] = {"\r\n", " ", "=", "\x80", "\t\t\t", "!", "\x7f", "\x20\xff"};
  for (size_t Size = 0; Size <= 30; ++Size) {
    std::string Data = RandomBytes(Random, Size);
    std::string Encoded = EncodeBase64(Data);
    for (size_t Position = 0; Position <= Encoded.size(); ++Position) {
      for (const std::string& Skip : Noise) {
        std::string Text = Encoded;
        Text.insert(Position, Skip);
        ASSERT_EQ(ToHex(DecodeBase64(Text)), ToHex(Data))
            << "size " << Size << ", noise " << ToHex(Skip) << " at " << Position;
      }
    }
  }
}

TEST(TransferCodec, DecodeYEnc_UndoesTheOffsetAndEscapes) {
  // Encode every byte the way a yEnc writer does: add 42, escape NUL, LF, CR and '=' by '='
  // and a further 64.
  std::string Encoded, Expected;
  for (unsigned Byte = 0; Byte < 256; ++Byte) {
    auto Shifted = static_cast<unsigned char>(Byte + 42);
    if (Shifted == 0 || Shifted == '\n' || Shifted == '\r' || Shifted == '=') {
      Encoded += '=';
      Shifted = static_cast<unsigned char>(Shifted + 64);
    }
    Encoded += static_cast<char>(Shifted);
    Expected += static_cast<char>(Byte);
  }
  EXPECT_EQ(ToHex(DecodeYEnc(Encoded)), ToHex(Expected));
  EXPECT_EQ(DecodeYEnc(""), "");
  // An escape of any byte, not only the four critical ones, is honoured.
  EXPECT_EQ(DecodeYEnc("=\xAB"), std::string(1, static_cast<char>(0xAB - 106)));
  // A '=' at the end has no byte to escape and gives nothing.
  EXPECT_EQ(DecodeYEnc("\x8B\x8C="), "ab");
}

// --- round trips of random bytes ------------------------------------------------------------

TEST(TransferCodec, RoundTrips_RandomBytes) {
  std::mt19937 Random(2024);
  for (int Round = 0; Round < 400; ++Round) {
    std::string Data = RandomBytes(Random, Random() % 300);
    SCOPED_TRACE("data " + ToHex(Data));
    ASSERT_EQ(DecodeBase64(EncodeBase64(Data)), Data);
    ASSERT_EQ(DecodeBase64mod(EncodeBase64mod(Data)), Data);
    ASSERT_EQ(DecodeQuotedPrintable(EncodeQuotedPrintable(Data)), Data);
    ASSERT_EQ(DecodeQuotedPrintable(EncodeSafeQuotedPrintable(Data)), Data);
    ASSERT_EQ(DecodeURL(EncodeURL(Data)), Data);
    ASSERT_EQ(DecodeURL(EncodeURLElement(Data)), Data);
    std::string Short = Data.substr(0, Random() % 64);
    std::string Line = EncodeUU(Short);
    ASSERT_EQ(DecodeUU(Line), Short);
  }
}

// A mail body: Base64 in 76-character lines joined by CR LF decodes as one text.
TEST(TransferCodec, DecodeBase64_LongTextWithLineBreaks) {
  std::mt19937 Random(5);
  std::string Data = RandomBytes(Random, 100000);
  std::string Encoded = EncodeBase64(Data), Body;
  for (size_t Index = 0; Index < Encoded.size(); Index += 76)
    Body += Encoded.substr(Index, 76) + "\r\n";
  EXPECT_EQ(DecodeBase64(Body), Data);
}

// Pieces cut anywhere, through groups, noise and padding, decode as the text they join to.
TEST(TransferCodec, Base64Decoder_PiecesDecodeAsTheirJoinedText) {
  std::mt19937 Random(17);
  const std::string Noise[] = {"\r\n", " ", "=", "==", "\x80", "!"};
  for (int Round = 0; Round < 300; ++Round) {
    std::string Text = EncodeBase64(RandomBytes(Random, Random() % 200));
    for (int Insert = Random() % 6; Insert > 0; --Insert)
      Text.insert(Random() % (Text.size() + 1), Noise[Random() % 6]);
    if (Random() % 3 == 0) Text.resize(Random() % (Text.size() + 1)); // leftover digits
    TBase64Decoder Decoder(Random() % 2 == 0 ? Text.size() : 0);
    for (size_t Position = 0; Position < Text.size();) {
      const size_t Length = std::min<size_t>(Random() % 12, Text.size() - Position);
      Decoder.Add(std::string_view(Text).substr(Position, Length));
      Position += Length;
    }
    ASSERT_EQ(ToHex(Decoder.Finish()), ToHex(DecodeBase64(Text))) << Text;
    EXPECT_EQ(Decoder.Finish(), ""); // empty again
  }
}

} // namespace
} // namespace netloom
