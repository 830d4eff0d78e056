#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/base/string_list.h"
#include "net/base/text_util.h"
#include "net/codec/charset.h"
#include "net/mime/mime_parameter.h"
#include "tests/support/iconv_switch.h"
#include "tests/support/test_data.h"

namespace netloom {
namespace {

struct TParameterCase {
  const char* Label;
  const char* Value;
  const char* Name;
  TMimeChar Target;
  const char* Expected;
};

// Every charset here is one the built-in tables carry, so both conversion paths must agree. The
// expected values of the well-formed cases agree with Python's email package, except where a
// comment says why they differ.
const TParameterCase Cases[] = {
    // RFC 2231 section 4: one extended value
    {"Utf8", "attachment; filename*=UTF-8''%E6%97%A5%E6%9C%AC.txt", "filename", UTF_8,
     "\xE6\x97\xA5\xE6\x9C\xAC.txt"},
    {"Latin1ToUtf8", "attachment; filename*=iso-8859-1''caf%E9.txt", "filename", UTF_8,
     "caf\xC3\xA9.txt"},
    {"Utf8ToLatin1", "attachment; filename*=utf-8''caf%C3%A9.txt", "filename", ISO_8859_1,
     "caf\xE9.txt"},
    {"CharsetAlias", "attachment; filename*=Latin1''caf%E9", "filename", UTF_8, "caf\xC3\xA9"},
    {"LanguagePresent", "attachment; filename*=iso-8859-1'fr-CA'caf%E9", "filename", UTF_8,
     "caf\xC3\xA9"},
    {"LanguageEmpty", "attachment; filename*=us-ascii''This%20is%20%2A%2A%2Afun%2A%2A%2A",
     "filename", UTF_8, "This is ***fun***"},
    {"WholeHeaderLine", "Content-Disposition: attachment; filename*=UTF-8''a%20b.txt", "filename",
     UTF_8, "a b.txt"},
    {"QuotedExtendedValue", "attachment; filename*=\"UTF-8''a%20b;c\"", "filename", UTF_8, "a b;c"},
    {"ValueWithEqualSign", "attachment; filename*=UTF-8''a=b%3D", "filename", UTF_8, "a=b="},

    // RFC 2231 section 3 and 4.1: continuations
    {"SectionsPlain", "message/external-body; URL*0=\"ftp://\"; URL*1=\"cs.example.com/pub\"",
     "url", UTF_8, "ftp://cs.example.com/pub"},
    {"SectionsMixed",
     "attachment; title*0*=us-ascii'en'This%20is%20even%20more%20; "
     "title*1*=%2A%2A%2Afun%2A%2A%2A%20; title*2=\"isn't it!\"",
     "title", UTF_8, "This is even more ***fun*** isn't it!"},
    {"SectionsExtendedUtf8", "attachment; filename*0*=utf-8''%E3%81%82; filename*1*=%E3%81%84.pdf",
     "filename", UTF_8, "\xE3\x81\x82\xE3\x81\x84.pdf"},
    {"SectionsOutOfOrder", "attachment; filename*1*=%E3%81%84.pdf; filename*0*=utf-8''%E3%81%82",
     "filename", UTF_8, "\xE3\x81\x82\xE3\x81\x84.pdf"},
    {"SectionTenAfterNine",
     "a; f*0=a; f*1=b; f*10=k; f*2=c; f*3=d; f*4=e; f*5=f; f*6=g; f*7=h; f*8=i; f*9=j", "f", UTF_8,
     "abcdefghijk"},
    {"SectionsQuoted", "attachment; filename*0=\"my file\"; filename*1=\" name;x.txt\"", "filename",
     UTF_8, "my file name;x.txt"},
    {"SectionsFolded",
     "attachment;\r\n\tfilename*0*=utf-8''%E3%81%82;\r\n\tfilename*1*=%E3%81%84.pdf", "filename",
     UTF_8, "\xE3\x81\x82\xE3\x81\x84.pdf"},
    // the joined bytes are converted once: a character split between sections is read whole
    {"CharacterSplitBetweenSections", "a; filename*0*=utf-8''caf%C3; filename*1*=%A9.txt",
     "filename", ISO_8859_1, "caf\xE9.txt"},
    // only sections written with '*' are percent-encoded
    {"PlainSectionNotDecoded", "a; filename*0*=utf-8''%41; filename*1=%42", "filename", UTF_8,
     "A%42"},
    // only an extended section 0 carries charset'language'
    {"PlainFirstSectionHasNoCharset", "a; filename*0=iso-8859-1''x; filename*1*=%E9", "filename",
     UTF_8, "iso-8859-1''x\xE9"},
    {"SectionsWithBlanksAroundEqual", "a; filename*0 = \"a\" ; filename*1= b", "filename", UTF_8,
     "ab"},
    {"NamesWithoutRegardToCase", "a; FileName*0*=UTF-8''%41; FILENAME*1=b", "filename", UTF_8,
     "Ab"},
    // RFC 2231 section 3: the first missing number ends the value (Python joins "abd")
    {"GapEndsTheValue", "a; filename*0=a; filename*1=b; filename*3=d", "filename", UTF_8, "ab"},
    {"RepeatedSectionFirstCounts", "a; filename*0=a; filename*0=x; filename*1=b", "filename", UTF_8,
     "ab"},
    // RFC 2231 section 7: "0" or a number without a leading zero; hostile numbers are ignored
    {"LeadingZeroIgnored", "a; filename*0=a; filename*01=x; filename*1=b", "filename", UTF_8, "ab"},
    {"AbsurdNumberIgnored", "a; filename*0=a; filename*99999999999999999999999=x; filename*1=b",
     "filename", UTF_8, "ab"},
    {"NonDigitSectionIgnored", "a; filename*0=a; filename*1x=x; filename**=y; filename*1=b",
     "filename", UTF_8, "ab"},

    // falling back to the plain form, and which form wins
    {"PlainFallback", "attachment; filename=\"plain name.txt\"", "filename", UTF_8,
     "plain name.txt"},
    {"PlainNotConverted", "attachment; filename=caf\xE9", "filename", UTF_8, "caf\xE9"},
    {"ExtendedWinsAfterPlain", "a; filename=\"fallback.txt\"; filename*=UTF-8''real.txt",
     "filename", UTF_8, "real.txt"},
    {"ExtendedWinsBeforePlain", "a; filename*=UTF-8''real.txt; filename=\"fallback.txt\"",
     "filename", UTF_8, "real.txt"},
    {"SectionsWinOverPlain", "a; filename=fallback.txt; filename*0=re; filename*1=al", "filename",
     UTF_8, "real"},
    {"SingleWinsOverSections", "a; filename*0=sections; filename*=UTF-8''single", "filename", UTF_8,
     "single"},
    {"SectionsWithoutZeroFallBack", "a; filename*1=b; filename*2=c; filename=plain", "filename",
     UTF_8, "plain"},
    {"LongerNameDoesNotMatch", "a; filenamex*=UTF-8''x; filenamex*0=y; filename=z", "filename",
     UTF_8, "z"},
    {"LongerNameOnly", "a; filenamex*=UTF-8''x; filenamex*0*=UTF-8''y", "filename", UTF_8, ""},
    {"ShorterNameDoesNotMatch", "a; file*=UTF-8''x; name*=UTF-8''y", "filename", UTF_8, ""},

    // character set names that are not converted from
    {"EmptyCharsetRaw", "a; filename*=''caf%E9", "filename", UTF_8, "caf\xE9"},
    {"UnknownCharsetRaw", "a; filename*=x-no-such-set''caf%E9", "filename", UTF_8, "caf\xE9"},
    {"UsAsciiRaw", "a; filename*=US-ASCII''caf%E9", "filename", UTF_8, "caf\xE9"},
    {"UsAsciiAliasRaw", "a; filename*=ansi_x3.4-1968''caf%E9", "filename", UTF_8, "caf\xE9"},
    {"NoQuotesNoCharset", "a; filename*=%41%42", "filename", UTF_8, "AB"},
    {"OneQuoteNoCharset", "a; filename*=utf-8'%41", "filename", UTF_8, "utf-8'A"},

    // malformed escapes stay as they are
    {"EscapeCutOff", "a; filename*=UTF-8''100%25%; x=1", "filename", UTF_8, "100%%"},
    {"EscapeOneDigitAtEnd", "a; filename*=UTF-8''a%4", "filename", UTF_8, "a%4"},
    {"EscapeNotHex", "a; filename*=UTF-8''a%G1b%4x", "filename", UTF_8, "a%G1b%4x"},
    {"PercentBeforeEscape", "a; filename*=UTF-8''%%41", "filename", UTF_8, "%A"},
    {"LowerCaseHex", "a; filename*=UTF-8''%e6%97%a5", "filename", UTF_8, "\xE6\x97\xA5"},

    // empty values
    {"EmptyHeader", "", "filename", UTF_8, ""},
    {"EmptyExtendedValue", "a; filename*=; filename=plain", "filename", UTF_8, ""},
    {"EmptyTextAfterCharset", "a; filename*=UTF-8''", "filename", UTF_8, ""},
    {"EmptySections", "a; filename*0*=UTF-8''; filename*1=\"\"", "filename", UTF_8, ""},
    {"NoSuchParameter", "attachment; size=10", "filename", UTF_8, ""},
};

TEST(GetParameterRfc2231, DecodesTableOfCasesWithAndWithoutConversionLibrary) {
  // Binds the library (or finds it missing) before the switch is set by hand.
  CharsetConversion("x", ISO_8859_1, UTF_8);
  for (bool builtIn : {false, true}) {
    netloom_test::TIconvSwitch Switch(builtIn);
    for (const TParameterCase& Case : Cases) {
      SCOPED_TRACE(std::string(Case.Label) + (builtIn ? " (built-in)" : " (library)"));
      EXPECT_EQ(netloom_test::ToHex(GetParameterRfc2231(Case.Value, Case.Name, Case.Target)),
                netloom_test::ToHex(Case.Expected));
    }
  }
}

TEST(GetParameterRfc2231, PlainFormIsExactlyGetParameter) {
  // Without any RFC 2231 form of the name the result must be GetParameter's, quirks included.
  const char* Values[] = {
      "text/plain; charset=\"iso-2022-jp\"", "a; filename = \"x\"\"y\"",
      "a; filename; filename=late",          "a; filenamex=1; filename=2",
      "a; filename=\"unterminated;b=c",      "a; filename*0x=1; filename=2",
  };
  for (const char* Value : Values)
    EXPECT_EQ(GetParameterRfc2231(Value, "filename", UTF_8), GetParameter(Value, "filename"))
        << Value;
}

TEST(GetParameterRfc2231, ContinuationsStopAtTheSectionCap) {
  // 1200 consecutive sections: the cap keeps the first 1000 and drops the rest, and numbers at or
  // past it never reach the table.
  std::string Value = "attachment";
  for (int N = 1199; N >= 0; --N)
    Value += "; filename*" + std::to_string(N) + "=" + static_cast<char>('a' + N % 26);
  const std::string Result = GetParameterRfc2231(Value, "filename", UTF_8);
  ASSERT_EQ(Result.size(), 1000u);
  for (size_t N = 0; N < Result.size(); ++N)
    ASSERT_EQ(Result[N], static_cast<char>('a' + N % 26)) << N;
}

TEST(GetParameterRfc2231, ShuffledExtendedSectionsJoinToTheOriginalBytes) {
  // Any bytes, percent-encoded, cut into sections at random places and listed in random order,
  // must come back exactly (UTF-8 to UTF-8 converts nothing).
  std::mt19937 Random(2231);
  for (int Round = 0; Round < 200; ++Round) {
    const std::string Bytes = netloom_test::RandomBytes(Random, Random() % 64);
    std::vector<std::string> Pieces;
    for (size_t Pos = 0; Pos < Bytes.size() || Pieces.empty();) {
      const size_t Length = std::min<size_t>(Random() % 4, Bytes.size() - Pos);
      std::string Encoded;
      for (unsigned char C : Bytes.substr(Pos, Length)) {
        static const char Hex[] = "0123456789ABCDEF";
        Encoded += '%';
        Encoded += Hex[C >> 4];
        Encoded += Hex[C & 15];
      }
      Pieces.push_back(Encoded);
      Pos += Length;
    }
    std::vector<std::string> Params;
    for (size_t N = 0; N < Pieces.size(); ++N)
      Params.push_back("name*" + std::to_string(N) + "*=" + (N == 0 ? "UTF-8'en'" : "") +
                       Pieces[N]);
    std::shuffle(Params.begin(), Params.end(), Random);
    std::string Value = "application/octet-stream";
    for (const std::string& Param : Params)
      Value += "; " + Param;
    ASSERT_EQ(netloom_test::ToHex(GetParameterRfc2231(Value, "NAME", UTF_8)),
              netloom_test::ToHex(Bytes))
        << Value;
  }
}

// --- real mail ----------------------------------------------------------------------------------

// The header field `Field` of a corpus message, unfolded, whose text holds `Marker`; the first
// such field when several parts have one.
std::string CorpusField(const std::string& File, std::string_view Field, std::string_view Marker) {
  std::ifstream In(std::string(NETLOOM_CORPUS_DIR) + "/" + File, std::ios::binary);
  std::ostringstream Bytes;
  Bytes << In.rdbuf();
  TStringList Lines;
  Lines.SetText(Bytes.str());
  for (int Index = 0; Index < Lines.Count();) {
    if (!StartsText(std::string(Field) + ":", Lines[Index])) {
      ++Index;
      continue;
    }
    const std::string Line = NormalizeHeader(Lines, Index);
    if (Line.find(Marker) != std::string::npos) return Line;
  }
  return {};
}

struct TCorpusCase {
  const char* File;
  const char* Field;
  const char* Name;
  const char* Expected; // UTF-8, as Python's email package shows it
};

// Expected names as Message.get_filename / get_param with collapse_rfc2231_value give them.
const TCorpusCase CorpusCases[] = {
    {"rfc2231-and-encoded-word-latin1-filename.eml", "Content-Disposition", "filename",
     "Eelanal\xC3\xBC\xC3\xBCsi p\xC3\xA4ring.jpg"},
    {"rfc2231-latin1-filename-vs-encoded-name.eml", "Content-Disposition", "filename",
     "attachment.\xC3\xA4\xC3\xB6\xC3\xBC"},
    {"rfc2231-utf8-japanese-filename-continuation.eml", "Content-Disposition", "filename",
     "\xE3\x81\x8B\xE3\x81\x8D\xE3\x81\x8F\xE3\x81\x91\xE3\x81\x93"
     "\xE3\x81\x8B\xE3\x81\x8D\xE3\x81\x8F\xE3\x81\x91\xE3\x81\x93"
     "\xE3\x81\x8B\xE3\x81\x8D\xE3\x81\x8F\xE3\x81\x91\xE3\x81\x93"
     "\xE3\x81\x8B\xE3\x81\x8D\xE3\x81\x8F\xE3\x81\x91\xE3\x81\x93"
     "\xE3\x81\x8B\xE3\x81\x8D\xE3\x81\x8F\xE3\x81\x91\xE3\x81\x93.txt"},
    // EUC-KR split over two sections
    {"rfc2231-euckr-segmented-filename.eml", "Content-Disposition", "filename", "\xEA\xB0\x9C.txt"},
    // ISO-2022-JP whose escape back to ASCII is in section 0 and whose extension is split
    {"rfc2231-iso2022jp-filename-split-escape.eml", "Content-Disposition", "filename",
     "\xE3\x82\xA2\xE3\x82\xA4\xE3\x83\x86\xE3\x83\xA0.csv"},
    // a language part, and a byte (%8a) that ISO-2022-JP cannot hold: the reader shows U+FFFD in
    // its place, the conversion library leaves it out; the rest of the name must survive either way
    {"rfc2231-iso2022jp-name-raw-8bit-mp3.eml", "Content-Type", "name",
     "01 Quien Te Dijat. Pitbull.mp3"},
};

TEST(GetParameterRfc2231, CorpusFileNamesReadAsMailReadersShowThem) {
  // EUC-KR and ISO-2022-JP need the conversion library; the library path is the default one.
  for (const TCorpusCase& Case : CorpusCases) {
    SCOPED_TRACE(Case.File);
    const std::string Field = CorpusField(Case.File, Case.Field, std::string(Case.Name) + "*");
    ASSERT_FALSE(Field.empty());
    EXPECT_EQ(GetParameterRfc2231(Field, Case.Name, UTF_8), Case.Expected);
  }
}

} // namespace
} // namespace netloom
