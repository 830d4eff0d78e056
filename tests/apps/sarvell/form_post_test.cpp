// The form poster's request without a display: the multipart/form-data body byte for byte, the
// request head line for line, and the reply in the line list, against a scripted loopback server
// of the test's own that records the raw request (plain, and TLS with the test CA trusted through
// SSL_CERT_FILE). Python's email package reads the bodies back as a second, independent reader.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "apps/sarvell/form_post.h"
#include "net/base/stream.h"
#include "net/codec/transfer_codec.h"
#include "net/http/form_data.h"
#include "net/http/http_send.h"
#include "net/http/transfer_control.h"
#include "net/socket/openssl/ssl_openssl.h"
#include "tests/support/recorded_request.h"
#include "tests/support/script_server.h"
#include "tests/support/tls_peer.h"
#include "ui/lines.h"

namespace sarvell {
namespace {

namespace fs = std::filesystem;
using netloom_test::TScriptConnection;
using netloom_test::TScriptServer;
using TSeen = netloom_test::TRecordedRequest;
using netloom_test::AnnouncedLength;
using netloom_test::BoundaryOf;

// "{b}" in an expected text stands for the boundary the body was given.
std::string WithBoundary(std::string Text, const std::string& Boundary) {
  for (size_t at; (at = Text.find("{b}")) != std::string::npos;)
    Text.replace(at, 3, Boundary);
  return Text;
}

std::string ReadFile(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& Path, const std::string& Bytes) {
  std::ofstream(Path, std::ios::binary) << Bytes;
}

class FormPost : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/sarvell-post-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    Folder = pattern;
  }
  void TearDown() override { fs::remove_all(Folder); }
  fs::path Folder;
};

// --- the body ------------------------------------------------------------------------------------

TEST_F(FormPost, BodyBytesForRowsAndFile) {
  const std::string pdf("%PDF-1.4\r\n\x00\xff binary\n", 20);
  WriteFile(Folder / "report.pdf", pdf);
  WriteFile(Folder / "archive.tar.gz", "gz");
  const std::string text_head = "Content-Type: text/plain\r\n\r\n";
  struct Case {
    const char* What;
    TFormInput Input;
    std::string Body;
  };
  const Case cases[] = {
      {"nothing filled: only the closing delimiter with two line breaks",
       {{{"", ""}, {"", ""}}, "uploadFile", "", "", "", ""},
       "--{b}--\r\n\r\n"},
      {"blank key, empty value and blank file name skipped; key trimmed, value of blanks kept, "
       "quotes escaped",
       {{{"  ", "x"}, {"k", ""}, {" a ", "1"}, {"say\"hi\"", "   "}, {"日本", "値\n2行"}},
        "uploadFile",
        "",
        "",
        "",
        ""},
       "--{b}\r\nContent-Disposition: form-data; name=\"a\"\r\n" + text_head +
           "1\r\n"
           "--{b}\r\nContent-Disposition: form-data; name=\"say%22hi%22\"\r\n" +
           text_head +
           "   \r\n"
           "--{b}\r\nContent-Disposition: form-data; name=\"日本\"\r\n" +
           text_head + "値\n2行\r\n--{b}--\r\n\r\n"},
      {"the file part after the rows, with its last path component and type",
       {{{"a", "1"}}, " upload File ", (Folder / "report.pdf").string(), "", "", ""},
       "--{b}\r\nContent-Disposition: form-data; name=\"a\"\r\n" + text_head +
           "1\r\n"
           "--{b}\r\nContent-Disposition: form-data; name=\"upload File\"; "
           "filename=\"report.pdf\"\r\nContent-Type: application/PDF\r\n\r\n" +
           pdf + "\r\n--{b}--\r\n\r\n"},
      {"an unknown double extension is sent as octet-stream",
       {{}, "f", (Folder / "archive.tar.gz").string(), "", "", ""},
       "--{b}\r\nContent-Disposition: form-data; name=\"f\"; filename=\"archive.tar.gz\"\r\n"
       "Content-Type: application/octet-stream\r\n\r\ngz\r\n--{b}--\r\n\r\n"},
      {"a field name of blanks leaves the file out",
       {{}, "   ", (Folder / "report.pdf").string(), "", "", ""},
       "--{b}--\r\n\r\n"},
      {"line breaks and 0 bytes in names are percent-escaped",
       {{{std::string("a\r\nb\0c", 6), "v"}},
        "f\nx",
        (Folder / "archive.tar.gz").string(),
        "",
        "",
        ""},
       "--{b}\r\nContent-Disposition: form-data; name=\"a%0D%0Ab%00c\"\r\n" + text_head +
           "v\r\n--{b}\r\nContent-Disposition: form-data; name=\"f%0Ax\"; "
           "filename=\"archive.tar.gz\"\r\nContent-Type: application/octet-stream\r\n\r\n"
           "gz\r\n--{b}--\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::string boundary;
    const std::string body = BuildFormBody(c.Input, boundary);
    EXPECT_TRUE(std::regex_match(boundary, std::regex("[0-9A-F]{8}_Netloom_boundary"))) << boundary;
    EXPECT_EQ(body, WithBoundary(c.Body, boundary));
  }
}

// --- the boundary --------------------------------------------------------------------------------

// Chooses the boundaries drawn while it lives: the values in turn, the last one for ever after;
// Draws counts the draws.
struct TChosenBoundaries {
  explicit TChosenBoundaries(std::vector<uint32_t> Chosen) : Values(std::move(Chosen)) {
    netloom::SetBoundarySource([this] {
      const uint32_t Value = Values[std::min(Draws, Values.size() - 1)];
      ++Draws;
      return Value;
    });
  }
  ~TChosenBoundaries() { netloom::SetBoundarySource(nullptr); }
  static std::string Of(uint32_t Value) {
    char Text[32];
    std::snprintf(Text, sizeof Text, "%08X_Netloom_boundary", Value);
    return Text;
  }
  std::vector<uint32_t> Values;
  size_t Draws = 0;
};

// The boundary one new process draws first, read back through a pipe.
std::string FirstBoundaryOfAFreshProcess() {
  int pipe[2];
  if (::pipe(pipe) != 0) return "";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string boundary = netloom::DrawBoundary();
    const bool written =
        ::write(pipe[1], boundary.data(), boundary.size()) == static_cast<ssize_t>(boundary.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(pipe[1]);
  std::string boundary;
  char buffer[64];
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
    boundary.append(buffer, static_cast<size_t>(n));
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return boundary;
}

// Boundaries that a file can be prepared to hold are no protection: the C library's generator,
// unseeded, gives 6B8B4567, 327B23C6, ... in every run, and a child process repeats its parent.
TEST_F(FormPost, BoundariesAreFreshInEveryProcessAndNotTheCLibrarysSequence) {
  std::srand(1);
  std::vector<std::string> predictable;
  for (int i = 0; i < 8; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "%08X_Netloom_boundary",
                  static_cast<unsigned>(std::rand() % 2147483647));
    predictable.push_back(text);
  }
  ASSERT_EQ(predictable[0], "6B8B4567_Netloom_boundary");
  std::srand(1);
  const std::string first_run = FirstBoundaryOfAFreshProcess();
  const std::string second_run = FirstBoundaryOfAFreshProcess();
  std::srand(1);
  const std::string here = netloom::DrawBoundary();
  const std::string next = netloom::DrawBoundary();
  for (const std::string& boundary : {first_run, second_run, here, next}) {
    EXPECT_TRUE(std::regex_match(boundary, std::regex("[0-7][0-9A-F]{7}_Netloom_boundary")))
        << boundary;
    EXPECT_EQ(std::count(predictable.begin(), predictable.end(), boundary), 0) << boundary;
  }
  EXPECT_NE(first_run, second_run);
  EXPECT_NE(here, next);
}

// Content that holds "--" and the boundary drawn makes the body draw another; where the file is
// read and scanned slice by slice, a delimiter across two slices, one that starts a slice, and
// one at the very end of a file of several slices are all found.
TEST_F(FormPost, BoundaryThatOccursInTheContentIsDrawnAgain) {
  const std::string taken = TChosenBoundaries::Of(0x6B8B4567);
  const std::string delimiter = "--" + taken;
  const size_t slice = static_cast<size_t>(netloom::kFormSlice);
  WriteFile(Folder / "nested.txt", "a body sent before:\r\n" + delimiter + "--\r\n");
  WriteFile(Folder / "across.bin", std::string(slice - 10, 'x') + delimiter + "tail");
  WriteFile(Folder / "starts.bin", std::string(slice, '-') + delimiter);
  WriteFile(Folder / "end.bin", std::string(3 * slice + 7, '-') + delimiter);
  const struct {
    const char* What;
    TFormInput Input;
  } cases[] = {
      {"in the file", {{}, "f", (Folder / "nested.txt").string(), "", "", ""}},
      {"in a value", {{{"k", "x" + delimiter}}, "", "", "", "", ""}},
      {"across two slices of the file", {{}, "f", (Folder / "across.bin").string(), "", "", ""}},
      {"at the start of a slice", {{}, "f", (Folder / "starts.bin").string(), "", "", ""}},
      {"at the end of a long file", {{}, "f", (Folder / "end.bin").string(), "", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TChosenBoundaries chosen({0x6B8B4567, 0x6B8B4567, 0x327B23C6});
    std::string boundary;
    const std::string body = BuildFormBody(c.Input, boundary);
    EXPECT_EQ(boundary, TChosenBoundaries::Of(0x327B23C6));
    EXPECT_EQ(chosen.Draws, 3u);
    // Only the real delimiters, each on a line of its own, hold the boundary chosen.
    size_t count = 0;
    for (size_t at = 0; (at = body.find("--" + boundary, at)) != std::string::npos; ++at)
      ++count;
    EXPECT_EQ(count, 2u);
  }
}

// A source that keeps giving a boundary the content holds ends in an error after a bounded
// number of draws, and nothing is sent.
TEST_F(FormPost, ContentHoldingEveryDrawnBoundaryFailsAfterBoundedDraws) {
  const std::string taken = TChosenBoundaries::Of(0x12345678);
  WriteFile(Folder / "holds.txt", "--" + taken);
  std::atomic<int> requests{0};
  TScriptServer server([&](TScriptConnection&) { ++requests; });
  for (const TFormInput& input : {TFormInput{{},
                                             "f",
                                             (Folder / "holds.txt").string(),
                                             "",
                                             "",
                                             "http://127.0.0.1:" + server.PortText() + "/"},
                                  TFormInput{{{"k", "--" + taken}},
                                             "",
                                             "",
                                             "",
                                             "",
                                             "http://127.0.0.1:" + server.PortText() + "/"}}) {
    TChosenBoundaries chosen({0x12345678});
    ui::TStringLines reply;
    reply.SetText("before");
    EXPECT_THROW(PostForm(input, reply), netloom::EBoundaryError);
    EXPECT_EQ(chosen.Draws, size_t{netloom::kBoundaryDraws});
    EXPECT_EQ(reply.Text(), "before\n");
  }
  EXPECT_EQ(server.Accepted(), 0);
  EXPECT_EQ(requests, 0);
}

// A failed post says why in words a user understands: the client's own refusal, a port where
// nothing listens, a certificate this computer does not trust, a server that hangs up before it
// answers. A post the user cancels says nothing.
TEST_F(FormPost, AFailedPostSaysWhy) {
  netloom::TSSLOpenSSLUnit openssl;
  netloom_test::TTlsPeer untrusted;
  ASSERT_TRUE(untrusted.Start("selfsigned")) << untrusted.Error();
  TScriptServer hangsUp([](TScriptConnection& c) {
    std::string byte;
    c.ReadBytes(byte, 1);
  });
  std::string nobody;
  {
    TScriptServer gone([](TScriptConnection&) {});
    nobody = gone.PortText();
  }
  const struct {
    const char* What;
    std::string URL, Why;
  } cases[] = {
      {"a typo in the scheme", "htps://127.0.0.1/", "not an http or https URL: \"htps\""},
      {"nothing listens", "http://127.0.0.1:" + nobody + "/",
       "nothing answers at 127.0.0.1 port " + nobody + " (connection refused)"},
      {"an untrusted certificate", "https://localhost:" + untrusted.PortText() + "/",
       "the server's certificate is not signed by an authority this computer trusts"},
      {"a server that hangs up", "http://127.0.0.1:" + hangsUp.PortText() + "/",
       "the server closed the connection before its reply was whole"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    ui::TStringLines reply;
    reply.SetText("before");
    std::string why;
    EXPECT_FALSE(PostForm({{{"a", "1"}}, "", "", "alice", "secret", c.URL}, reply, nullptr, &why));
    EXPECT_EQ(why, c.Why);
    EXPECT_EQ(reply.Text(), "before\n");
  }
  std::string why = "unchanged";
  ui::TStringLines reply;
  EXPECT_FALSE(PostForm(
      {{}, "", "", "alice", "secret", "http://192.0.2.1/"}, reply,
      [](const TFormInput&) { return false; }, &why));
  EXPECT_EQ(why, "unchanged");
}

// A file larger than kCheckedBeforeSending is checked in the pass that sends it. Should it hold
// the boundary drawn, the request is cut off before the slice that holds it and sent again,
// whole, with another; one that holds every boundary drawn ends in the same bounded error.
TEST_F(FormPost, ALargeFileIsCheckedAsItIsSentAndSentAgainWhenItHoldsTheBoundary) {
  const std::string taken = TChosenBoundaries::Of(0x6B8B4567);
  const size_t size = static_cast<size_t>(netloom::kCheckedBeforeSending) + 4096;
  std::string file(size, 'x');
  file.replace(size / 2, taken.size() + 2, "--" + taken);
  const std::string path = (Folder / "large.bin").string();
  WriteFile(path, file);
  TSeen seen;
  // The first connection is recorded until the client gives it up; the next one is answered.
  TScriptServer server([&](TScriptConnection& c) {
    if (c.Index() == 0) {
      c.ReadUntilClose(10000);
      return;
    }
    std::string head, body, byte;
    while (!head.ends_with("\r\n\r\n")) {
      if (!c.ReadBytes(byte, 1)) return;
      head += byte;
    }
    if (!c.ReadBytes(body, AnnouncedLength(head), 10000)) return;
    {
      std::lock_guard lock(seen.Mutex);
      seen.Head = head;
      seen.Body = body;
    }
    c.Send(netloom_test::OkReply("stored"));
  });
  const TFormInput input{{}, "f", path, "", "", "http://127.0.0.1:" + server.PortText() + "/"};
  {
    TChosenBoundaries chosen({0x6B8B4567, 0x327B23C6});
    ui::TStringLines reply;
    ASSERT_TRUE(PostForm(input, reply));
    EXPECT_EQ(reply.Text(), "stored\n");
    EXPECT_EQ(chosen.Draws, 2u);
  }
  ASSERT_TRUE(server.WaitIdle(2, 10000));
  // The first request named the boundary the file holds and went no further than the slice
  // before it: its only delimiter is the opening one.
  const std::string first = server.Received();
  EXPECT_NE(first.find("boundary=" + taken), std::string::npos);
  size_t delimiters = 0;
  for (size_t at = 0; (at = first.find("--" + taken, at)) != std::string::npos; ++at)
    ++delimiters;
  EXPECT_EQ(delimiters, 1u);
  EXPECT_LT(first.size(), size / 2);
  {
    std::lock_guard lock(seen.Mutex);
    const std::string chosen = TChosenBoundaries::Of(0x327B23C6);
    EXPECT_EQ(BoundaryOf(seen.Head), chosen);
    EXPECT_TRUE(seen.Body == "--" + chosen +
                                 "\r\nContent-Disposition: form-data; name=\"f\"; "
                                 "filename=\"large.bin\"\r\nContent-Type: "
                                 "application/octet-stream\r\n\r\n" +
                                 file + "\r\n--" + chosen + "--\r\n\r\n");
  }

  TChosenBoundaries always({0x6B8B4567});
  TScriptServer cut_off([](TScriptConnection& c) { c.ReadUntilClose(10000); }, "127.0.0.1",
                        netloom::kBoundaryDraws);
  ui::TStringLines reply;
  reply.SetText("before");
  EXPECT_THROW(
      PostForm({{}, "f", path, "", "", "http://127.0.0.1:" + cut_off.PortText() + "/"}, reply),
      netloom::EBoundaryError);
  EXPECT_EQ(cut_off.Accepted(), netloom::kBoundaryDraws);
  EXPECT_EQ(always.Draws, size_t{netloom::kBoundaryDraws});
  EXPECT_EQ(reply.Text(), "before\n");
}

TEST_F(FormPost, PathsThatAreNoReadableRegularFileAreRefusedBeforeAnythingIsSent) {
  ASSERT_EQ(::mkfifo((Folder / "fifo").c_str(), 0600), 0);
  fs::create_directory(Folder / "folder");
  std::atomic<int> requests{0};
  TScriptServer server([&](TScriptConnection&) { ++requests; });
  for (const fs::path& path :
       {Folder / "fifo", Folder / "folder", fs::path("/dev/zero"), Folder / "missing.txt"}) {
    SCOPED_TRACE(path.string());
    TFormInput input{{{"a", "1"}}, "f", path.string(),
                     "",           "",  "http://127.0.0.1:" + server.PortText() + "/"};
    ui::TStringLines reply;
    reply.SetText("before");
    EXPECT_THROW(PostForm(input, reply), netloom::EFileError);
    EXPECT_EQ(reply.Text(), "before\n");
  }
  EXPECT_EQ(server.Accepted(), 0);
  EXPECT_EQ(requests, 0);
}

// Names are written as browsers write form-data names: '"', CR, LF and 0 bytes percent-escaped,
// so that none closes its quoted string early or adds a parameter or a header line. A file name
// that is not UTF-8 is read in the file system's encoding (G_FILENAME_ENCODING) or, failing
// that, has its stray bytes percent-escaped instead of being sent raw.
TEST_F(FormPost, NamesOnTheWireAreEscapedAndFileNamesAreUTF8) {
  struct Case {
    const char* What;
    std::string Key, FieldName, File;
    const char* FileNameEncoding; // G_FILENAME_ENCODING, or null for unset
    std::string Disposition;      // the two Content-Disposition lines, row then file
  };
  const std::string row = "Content-Disposition: form-data; name=";
  const Case cases[] = {
      {"a quote", "a\"b", "f\"", "q\".txt", nullptr,
       row + "\"a%22b\"\n" + row + "\"f%22\"; filename=\"q%22.txt\"\n"},
      {"CR, LF and NUL", std::string("c\rr\nn\0z", 8), "f\r\ng", "l\nf\r.txt", nullptr,
       row + "\"c%0Dr%0An%00z\"\n" + row + "\"f%0D%0Ag\"; filename=\"l%0Af%0D.txt\"\n"},
      {"a name that would add a parameter", "x\"; name=avatar; y=\"", "up",
       "x\"; name=avatar; y=\"", nullptr,
       row + "\"x%22; name=avatar; y=%22\"\n" + row +
           "\"up\"; filename=\"x%22; name=avatar; y=%22\"\n"},
      {"valid UTF-8 kept, percent signs too", "日本", "ファイル", "写真 100%.png", nullptr,
       row + "\"日本\"\n" + row + "\"ファイル\"; filename=\"写真 100%.png\"\n"},
      {"Latin-1 bytes read in the file system's encoding", "k", "f", "caf\xE9 \xC0.txt",
       "ISO-8859-1", row + "\"k\"\n" + row + "\"f\"; filename=\"café À.txt\"\n"},
      {"bytes that are no UTF-8, in a UTF-8 file system, escaped", "k", "f",
       "caf\xE9 \xC3(\xFF.txt", nullptr,
       row + "\"k\"\n" + row + "\"f\"; filename=\"caf%E9 %C3(%FF.txt\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const fs::path file = Folder / c.File;
    WriteFile(file, "x");
    TSeen seen;
    auto server = netloom_test::ServeRecording(netloom_test::OkReply("ok"), seen);
    const TFormInput input{{{c.Key, "v"}},
                           c.FieldName,
                           file.string(),
                           "",
                           "",
                           "http://127.0.0.1:" + server->PortText() + "/"};
    // GLib reads the file system's encoding once per thread: a fresh thread sees this case's.
    if (c.FileNameEncoding)
      ::setenv("G_FILENAME_ENCODING", c.FileNameEncoding, 1);
    else
      ::unsetenv("G_FILENAME_ENCODING");
    bool posted = false;
    std::thread([&] {
      ui::TStringLines reply;
      posted = PostForm(input, reply);
    }).join();
    ::unsetenv("G_FILENAME_ENCODING");
    ASSERT_TRUE(posted);
    ASSERT_TRUE(server->WaitIdle());
    std::string dispositions;
    for (size_t at = 0;
         (at = seen.Body.find("\r\nContent-Disposition: ", at)) != std::string::npos;) {
      at += 2;
      dispositions += seen.Body.substr(at, seen.Body.find("\r\n", at) - at) + "\n";
    }
    EXPECT_EQ(dispositions, c.Disposition);
    fs::remove(file);
  }
}

// --- the request ---------------------------------------------------------------------------------

const std::string kUA = "User-Agent: Mozilla/4.0 (compatible; Netloom)\r\n";
const std::string kKeep = "Keep-Alive: 300\r\nConnection: keep-alive\r\n";

std::string ContentLines(const std::string& Boundary, size_t Length) {
  return "Content-Type: multipart/form-data; boundary=" + Boundary +
         "\r\nContent-Length: " + std::to_string(Length) + "\r\nHeader: content\r\n\r\n";
}

TEST_F(FormPost, HeadLinesInOrderAndTheReplyBodyAsLines) {
  struct Case {
    const char* What;
    std::string UserName, Password;
    std::string Authorization; // the expected line, or ""
  };
  const Case cases[] = {
      {"Basic over the UTF-8 bytes of the user name", "ユーザー", "p:w d",
       "Authorization: Basic " + netloom::EncodeBase64("ユーザー:p:w d") + "\r\n"},
      {"an empty user name sends no credentials, whatever the password", "", "secret", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TSeen seen;
    auto server = netloom_test::ServeRecording(
        "HTTP/1.1 404 Not Found\r\nContent-Length: 19\r\n\r\nfirst\r\nsecond\nthird", seen);
    TFormInput input{{{"a", "1"}}, "",
                     "",           c.UserName,
                     c.Password,   "  http://127.0.0.1:" + server->PortText() + "/post  "};
    ui::TStringLines reply;
    reply.SetText("Memo1");
    EXPECT_TRUE(PostForm(input, reply));
    ASSERT_TRUE(server->WaitIdle());
    const std::string boundary = BoundaryOf(seen.Head);
    const std::string body = WithBoundary("--{b}\r\nContent-Disposition: form-data; name=\"a\"\r\n"
                                          "Content-Type: text/plain\r\n\r\n1\r\n--{b}--\r\n\r\n",
                                          boundary);
    EXPECT_EQ(seen.Head, "POST /post HTTP/1.0\r\nHost: 127.0.0.1:" + server->PortText() + "\r\n" +
                             c.Authorization + kKeep + kUA + ContentLines(boundary, body.size()));
    EXPECT_EQ(seen.Body, body);
    // Any status shows its body, split into lines.
    EXPECT_EQ(reply.Count(), 3);
    EXPECT_EQ(reply.Text(), "first\nsecond\nthird\n");
  }
}

TEST_F(FormPost, AFailedExchangeLeavesTheLinesAsTheyWere) {
  // A port that was just free: nothing listens there.
  std::string port;
  {
    TScriptServer gone([](TScriptConnection&) {});
    port = gone.PortText();
  }
  // And a server that closes without a reply.
  TScriptServer mute([](TScriptConnection& c) { c.Close(); });
  for (const std::string& url :
       {"http://127.0.0.1:" + port + "/", "http://127.0.0.1:" + mute.PortText() + "/"}) {
    SCOPED_TRACE(url);
    ui::TStringLines reply;
    reply.SetText("Memo1");
    EXPECT_FALSE(PostForm({{{"a", "1"}}, "", "", "", "", url}, reply));
    EXPECT_EQ(reply.Text(), "Memo1\n");
  }
}

TEST_F(FormPost, OverTLSVerifiedByTheTestCA) {
  ASSERT_EQ(netloom_test::TlsCertError(), "");
  ::setenv("SSL_CERT_FILE", netloom_test::TlsCertPath("ca.pem").c_str(), 1);
  netloom::TSSLOpenSSLUnit openssl;
  WriteFile(Folder / "photo.png", "\x89PNG\r\n");
  TSeen seen;
  TScriptServer server([&](TScriptConnection& c) {
    netloom_test::TScriptTLS tls(c.Fd());
    if (!tls.Accept()) return;
    // The body's line ends are all CR LF here, so lines give its bytes back.
    std::string head, line;
    while (tls.ReadLine(line) && !line.empty())
      head += line + "\r\n";
    head += "\r\n";
    std::string body;
    while (body.size() < AnnouncedLength(head) && tls.ReadLine(line))
      body += line + "\r\n";
    {
      std::lock_guard lock(seen.Mutex);
      seen.Head = head;
      seen.Body = body;
    }
    tls.Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nok\n");
  });
  TFormInput input{{{"k", "v"}}, "img", (Folder / "photo.png").string(),
                   "u",          "p",   "https://127.0.0.1:" + server.PortText() + "/up"};
  ui::TStringLines reply;
  ASSERT_TRUE(PostForm(input, reply));
  ASSERT_TRUE(server.WaitIdle());
  EXPECT_EQ(reply.Text(), "ok\n");
  const std::string boundary = BoundaryOf(seen.Head);
  const std::string body = WithBoundary(
      "--{b}\r\nContent-Disposition: form-data; name=\"k\"\r\n"
      "Content-Type: text/plain\r\n\r\nv\r\n"
      "--{b}\r\nContent-Disposition: form-data; name=\"img\"; filename=\"photo.png\"\r\n"
      "Content-Type: image/PNG\r\n\r\n\x89PNG\r\n\r\n--{b}--\r\n\r\n",
      boundary);
  EXPECT_EQ(seen.Head, "POST /up HTTP/1.0\r\nHost: 127.0.0.1:" + server.PortText() +
                           "\r\nAuthorization: Basic " + netloom::EncodeBase64("u:p") + "\r\n" +
                           kKeep + kUA + ContentLines(boundary, body.size()));
  EXPECT_EQ(seen.Body, body);
}

// --- cancel and progress from another thread ---------------------------------------------------

// A 4 MiB file over TLS to a server that reads the head and then stops reading: the client is
// blocked in a TLS record's send. A cancel from another thread ends the post at once: it fails
// with the cancel as its reason, and the server sees the connection end without another byte.
TEST_F(FormPost, ACancelFromAnotherThreadEndsAPostBlockedInATLSSend) {
  ASSERT_EQ(netloom_test::TlsCertError(), "");
  ::setenv("SSL_CERT_FILE", netloom_test::TlsCertPath("ca.pem").c_str(), 1);
  netloom::TSSLOpenSSLUnit openssl;
  WriteFile(Folder / "big.bin", std::string(4 * 1024 * 1024, 'b'));
  std::atomic<bool> cancelled{false};
  std::atomic<int64_t> afterCancel{-1};
  TScriptServer server([&](TScriptConnection& c) {
    // The peer's own close_notify at the end goes to a connection the client has reset.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    const int small = 64 * 1024;
    ::setsockopt(c.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    netloom_test::TScriptTLS tls(c.Fd());
    if (!tls.Accept()) return;
    std::string line;
    while (tls.ReadLine(line) && !line.empty()) {
    }
    while (!cancelled)
      c.Pause(10);
    // What comes now: the records that were on their way, then the end. A reset is the end too.
    char buffer[65536];
    int64_t total = 0;
    for (ssize_t got; (got = ::recv(c.Fd(), buffer, sizeof buffer, 0)) > 0;)
      total += got;
    afterCancel = total;
  });
  netloom::TTransferControl control;
  std::atomic<int64_t> stalledAt{-1};
  std::thread canceller([&] {
    // Blocked once the bytes sent stop growing.
    int64_t last = -1;
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const int64_t now = control.Progress().Sent;
      if (now > 0 && now == last) break;
      last = now;
    }
    stalledAt = last;
    control.Cancel();
    cancelled = true;
  });
  TFormInput input{{}, "file", (Folder / "big.bin").string(),
                   "", "",     "https://127.0.0.1:" + server.PortText() + "/up"};
  ui::TStringLines reply;
  reply.SetText("Memo1");
  std::string why;
  EXPECT_FALSE(PostForm(input, reply, nullptr, &why, &control));
  const auto returned = std::chrono::steady_clock::now();
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - returned, std::chrono::seconds(5));
  EXPECT_EQ(why, netloom::THTTPSend::kCancelledText);
  EXPECT_EQ(reply.Text(), "Memo1\n");
  EXPECT_GT(stalledAt.load(), 0);
  EXPECT_LT(stalledAt.load(), control.Progress().SendSize);
  ASSERT_TRUE(server.WaitIdle(1, 10000));
  // What the kernel had taken before the cancel may still arrive; no more than that.
  EXPECT_LE(afterCancel.load(), 256 * 1024);
}

// The control counts the request body out and the reply in; cancelled before the post, it sends
// nothing at all.
TEST_F(FormPost, TheControlCountsTheBodySentAndTheReplyReceivedAndACancelBeforeSendsNothing) {
  TSeen seen;
  auto server = netloom_test::ServeRecording(netloom_test::OkReply("hello"), seen);
  const TFormInput input{{{"k", std::string(100000, 'v')}},
                         "",
                         "",
                         "",
                         "",
                         "http://127.0.0.1:" + server->PortText() + "/"};
  {
    netloom::TTransferControl control;
    ui::TStringLines reply;
    ASSERT_TRUE(PostForm(input, reply, nullptr, nullptr, &control));
    ASSERT_TRUE(server->WaitIdle());
    const netloom::TTransferProgress progress = control.Progress();
    std::lock_guard lock(seen.Mutex);
    EXPECT_EQ(progress.SendSize, static_cast<int64_t>(seen.Body.size()));
    EXPECT_EQ(progress.Sent, progress.SendSize);
    EXPECT_TRUE(progress.Receiving);
    EXPECT_EQ(progress.ReceiveSize, 5);
    EXPECT_GT(progress.Received, 5);
  }
  netloom::TTransferControl control;
  control.Cancel();
  ui::TStringLines reply;
  std::string why;
  EXPECT_FALSE(PostForm(input, reply, nullptr, &why, &control));
  EXPECT_EQ(why, netloom::THTTPSend::kCancelledText);
  // Only the first post connected.
  EXPECT_EQ(server->Accepted(), 1);
}

// --- credentials in the clear ------------------------------------------------------------------

TEST_F(FormPost, CredentialsInTheClearAreThoseOfPlainHttpToAnotherMachine) {
  const struct {
    std::string UserName, URL;
    bool InTheClear;
  } cases[] = {
      {"u", "http://example.com/post", true},
      {"u", "  HTTP://example.com:8080/post  ", true},
      {"u", "example.com/post", true}, // no scheme: the client takes http
      {"u", "http://10.0.0.1/", true},
      {"u", "http://[::2]/", true},
      {"u", "http://0.0.0.0/", true},
      {"u", "http://127.0.0.1.example.com/", true},
      {"u", "http://localhost.example.com/", true},
      {"", "http://example.com/post", false}, // no user name: no credentials are sent
      {"u", "https://example.com/post", false},
      {"u", "HTTPS://example.com/post", false},
      {"u", "http://127.0.0.1:8080/post", false},
      {"u", "http://127.254.3.9/", false},
      {"u", "http://[::1]:8080/", false},
      {"u", "http://localhost/", false},
      {"u", "http://LocalHost.:80/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.UserName + " " + c.URL);
    EXPECT_EQ(CredentialsInTheClear({{}, "", "", c.UserName, "p", c.URL}), c.InTheClear);
  }
}

// 0.0.0.0 is no loopback name, so the question is asked; Linux delivers a connection to it on
// this machine, so the request, when sent, reaches the loopback server and goes nowhere else.
TEST_F(FormPost, CredentialsGoInTheClearOnlyWhenConfirmed) {
  TSeen seen;
  auto server = netloom_test::ServeRecording(netloom_test::OkReply("ok"), seen);
  const std::string url = "http://0.0.0.0:" + server->PortText() + "/post";
  // A file that is not there: a cancelled post does not even read it.
  const TFormInput missing_file{{{"a", "1"}}, "f",      (Folder / "missing.txt").string(),
                                "alice",      "secret", url};
  int asked = 0;
  for (const bool with_hook : {true, false}) {
    SCOPED_TRACE(with_hook ? "cancelled" : "nobody to ask");
    ui::TStringLines reply;
    reply.SetText("Memo1");
    const TConfirmCleartext cancel = [&](const TFormInput& Input) {
      ++asked;
      EXPECT_EQ(Input.URL, url);
      return false;
    };
    EXPECT_FALSE(PostForm(missing_file, reply, with_hook ? cancel : nullptr));
    EXPECT_EQ(reply.Text(), "Memo1\n");
  }
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(server->Accepted(), 0);

  ui::TStringLines reply;
  EXPECT_TRUE(
      PostForm({{{"a", "1"}}, "", "", "alice", "secret", url}, reply, [&](const TFormInput&) {
        ++asked;
        return true;
      }));
  EXPECT_EQ(asked, 2);
  ASSERT_TRUE(server->WaitIdle());
  EXPECT_NE(
      seen.Head.find("\r\nAuthorization: Basic " + netloom::EncodeBase64("alice:secret") + "\r\n"),
      std::string::npos)
      << seen.Head;
  EXPECT_EQ(reply.Text(), "ok\n");
}

// --- a second reader -----------------------------------------------------------------------------

// Python's email package parses the body as multipart/form-data and prints, for each part, its
// name, file name, content type and content in hexadecimal.
TEST_F(FormPost, PythonsEmailPackageReadsTheSameFieldsAndFileBytes) {
  std::string binary;
  for (int i = 0; i < 256; ++i)
    binary += static_cast<char>(i);
  binary += "\r\n--not a boundary\r\n";
  WriteFile(Folder / "data.zip", binary);
  TFormInput input{{{"name", "Alice"}, {"", "skipped"}, {"note", "two\r\nlines "}, {"空", "値"}},
                   "upload",
                   (Folder / "data.zip").string(),
                   "",
                   "",
                   ""};
  std::string boundary;
  WriteFile(Folder / "body", BuildFormBody(input, boundary));
  const std::string script =
      "import sys, email, email.policy\n"
      "raw = open(sys.argv[1], 'rb').read()\n"
      "head = ('Content-Type: multipart/form-data; boundary=' + sys.argv[2] + '\\r\\n\\r\\n')\n"
      "msg = email.message_from_bytes(head.encode() + raw, policy=email.policy.HTTP)\n"
      "assert msg.is_multipart() and not msg.defects, msg.defects\n"
      "for p in msg.iter_parts():\n"
      "    assert not p.defects, p.defects\n"
      "    print(p.get_param('name', header='content-disposition'), p.get_filename(),\n"
      "          p.get_content_type(), p.get_payload(decode=True).hex())\n";
  WriteFile(Folder / "read.py", script);
  const std::string command = "python3 " + (Folder / "read.py").string() + " " +
                              (Folder / "body").string() + " " + boundary + " > " +
                              (Folder / "out").string() + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(Folder / "out");
  const auto hex = [](const std::string& Bytes) {
    std::string text;
    char digits[3];
    for (unsigned char b : Bytes) {
      std::snprintf(digits, sizeof digits, "%02x", b);
      text += digits;
    }
    return text;
  };
  EXPECT_EQ(ReadFile(Folder / "out"), "name None text/plain " + hex("Alice") + "\n" +
                                          "note None text/plain " + hex("two\r\nlines ") + "\n" +
                                          "空 None text/plain " + hex("値") + "\n" +
                                          "upload data.zip application/zip " + hex(binary) + "\n");
}

} // namespace
} // namespace sarvell
