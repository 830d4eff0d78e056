// The form-data body as a stream: its bytes whatever the sizes it is read in, files and streams
// read while it is sent, content that changes after the boundary check never sent, and the
// one-call HttpPostFile with the same name escaping and boundary check, against a scripted
// loopback server that records the raw request.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "net/base/stream.h"
#include "net/base/string_list.h"
#include "net/http/form_data.h"
#include "net/http/http_send.h"
#include "tests/support/recorded_request.h"
#include "tests/support/script_server.h"

namespace netloom {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;
using netloom_test::TScriptConnection;
using netloom_test::TScriptServer;

std::string BoundaryOf(uint32_t Value) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%08X_Netloom_boundary", Value);
  return Text;
}

// Chooses the boundaries drawn while it lives: the values in turn, the last one for ever after.
struct TChosenBoundaries {
  explicit TChosenBoundaries(std::vector<uint32_t> Chosen) : Values(std::move(Chosen)) {
    SetBoundarySource([this] { return Values[std::min(Draws++, Values.size() - 1)]; });
  }
  ~TChosenBoundaries() { SetBoundarySource(nullptr); }
  std::vector<uint32_t> Values;
  size_t Draws = 0;
};

// Bytes of every value, not text: a file that looks like a real upload.
std::string Binary(size_t Size, uint32_t Seed) {
  std::string Bytes(Size, '\0');
  for (char& C : Bytes) {
    Seed = Seed * 1103515245u + 12345u;
    C = static_cast<char>(Seed >> 16);
  }
  return Bytes;
}

class FormData : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/form-data-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    Folder = pattern;
  }
  void TearDown() override { fs::remove_all(Folder); }
  std::string Write(const std::string& Name, const std::string& Bytes) {
    std::ofstream(Folder / Name, std::ios::binary) << Bytes;
    return (Folder / Name).string();
  }
  fs::path Folder;
};

// Text, a file of several slices and a caller's stream, laid out as RFC 2046 section 5.1.1 says;
// the same bytes however the body is read: whole, in pieces that end anywhere, after a seek.
TEST_F(FormData, BytesAreTheSameWhateverTheReadsTheyAreTakenIn) {
  const TChosenBoundaries chosen({0x0BADF00D});
  const std::string b = BoundaryOf(0x0BADF00D);
  const std::string file = Binary(3 * kFormSlice + 5, 7);
  TMemoryStream stream(Binary(1000, 9));
  stream.SetPosition(400); // read from its start all the same
  TFormData form;
  form.AddPart("Content-Disposition: form-data; name=\"a\"", "value");
  form.AddPart("Content-Disposition: form-data; name=\"empty\"", "");
  form.AddFilePart("Content-Disposition: form-data; name=\"f\"; filename=\"f.bin\"",
                   Write("f.bin", file));
  form.AddStreamPart("X-Part: stream", stream);
  const std::string expected =
      "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue\r\n--" + b +
      "\r\nContent-Disposition: form-data; name=\"empty\"\r\n\r\n\r\n--" + b +
      "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"f.bin\"\r\n\r\n" + file +
      "\r\n--" + b + "\r\nX-Part: stream\r\n\r\n" + stream.DataString() + "\r\n--" + b + "--\r\n";
  EXPECT_EQ(form.MimeType(), "multipart/form-data; boundary=" + b);
  EXPECT_EQ(form.Size(), static_cast<int64_t>(expected.size()));
  EXPECT_EQ(form.ReadAll(), expected);
  for (const int64_t piece : {int64_t{13}, int64_t{4099}, kFormSlice + 3}) {
    SCOPED_TRACE(piece);
    form.SetPosition(0);
    std::string body, buffer(static_cast<size_t>(piece), '\0');
    for (int64_t got; (got = form.Read(buffer.data(), piece)) > 0;)
      body.append(buffer, 0, static_cast<size_t>(got));
    EXPECT_TRUE(body == expected);
  }
  const int64_t middle = static_cast<int64_t>(expected.size()) / 2;
  EXPECT_EQ(form.Seek(middle, soBeginning), middle);
  std::string rest(expected.size() - static_cast<size_t>(middle), '\0');
  EXPECT_EQ(form.Read(rest.data(), static_cast<int64_t>(rest.size())),
            static_cast<int64_t>(rest.size()));
  EXPECT_TRUE(rest == expected.substr(static_cast<size_t>(middle)));
  // The client empties its input document after a call: nothing is left, not even a delimiter.
  form.SetSize(0);
  EXPECT_EQ(form.Size(), 0);
  EXPECT_EQ(form.ReadAll(), "");
}

// A file changed between the boundary check and its sending (cut short, grown, or now holding
// the boundary's delimiter, across two slices) fails the call: what the server received holds no
// delimiter of the file's, and the connection is closed, not left waiting for bytes that will
// never come.
TEST_F(FormData, AFileChangedAfterTheCheckFailsTheCallAndNoDelimiterOfItsIsSent) {
  const std::string b = BoundaryOf(0x1234ABCD);
  const std::string original = Binary(2 * kFormSlice, 3);
  struct Case {
    const char* What;
    std::function<void(const fs::path&)> Change;
  };
  const Case cases[] = {
      {"cut short", [](const fs::path& Path) { fs::resize_file(Path, 1000); }},
      {"grown", [](const fs::path& Path) { std::ofstream(Path, std::ios::app) << "more"; }},
      {"a delimiter written across two slices",
       [&](const fs::path& Path) {
         std::fstream file(Path, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(kFormSlice - 5);
         file << "\r\n--" << b << "--\r\n";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const TChosenBoundaries chosen({0x1234ABCD});
    TScriptServer server([](TScriptConnection& Connection) { Connection.ReadUntilClose(); });
    const std::string path = Write("upload.bin", original);
    TFormData form;
    form.AddFilePart("Content-Disposition: form-data; name=\"f\"", path);
    THTTPSend http;
    http.SetMimeType(form.MimeType());
    c.Change(path);
    http.SetInputStream(&form);
    EXPECT_FALSE(http.HTTPMethod("POST", "http://127.0.0.1:" + server.PortText() + "/"));
    EXPECT_EQ(http.Sock().LastError(), EIO);
    EXPECT_NE(http.ResultString().find("changed while it was sent"), std::string::npos)
        << http.ResultString();
    ASSERT_TRUE(server.WaitIdle());
    EXPECT_TRUE(server.SawClientClose());
    const std::string received = server.Received();
    // The head's Content-Type names the boundary; the body holds only the opening delimiter.
    const size_t body = received.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(received.find("--" + b, body + 4 + 2), std::string::npos);
  }
}

// The one-call POST of a stream escapes its names as the posters do, checks the boundary against
// the stream's bytes, and sends nothing when the stream holds every boundary drawn.
TEST_F(FormData, HttpPostFileEscapesNamesAndChecksTheBoundary) {
  netloom_test::TRecordedRequest seen;
  const auto server = netloom_test::ServeRecording(netloom_test::OkReply("done\n"), seen);
  const std::string url = "http://127.0.0.1:" + server->PortText() + "/";
  const std::string taken = BoundaryOf(0x6B8B4567), chosen = BoundaryOf(0x327B23C6);
  TMemoryStream data("before\r\n--" + taken + "--\r\nafter");
  TStringList result;
  {
    const TChosenBoundaries draws({0x6B8B4567, 0x327B23C6});
    ASSERT_TRUE(HttpPostFile(url, "x\"; name=avatar; y=\"", "a\r\nb\0.txt"sv, data, result));
  }
  EXPECT_EQ(result.Items(), std::vector<std::string>{"done"});
  ASSERT_TRUE(server->WaitIdle());
  {
    std::lock_guard lock(seen.Mutex);
    EXPECT_EQ(netloom_test::BoundaryOf(seen.Head), chosen);
    EXPECT_EQ(seen.Body, "--" + chosen +
                             "\r\ncontent-disposition: form-data; name=\"x%22; name=avatar; "
                             "y=%22\"; filename=\"a%0D%0Ab%00.txt\"\r\n"
                             "Content-Type: Application/octet-string\r\n\r\n" +
                             data.DataString() + "\r\n--" + chosen + "--\r\n");
  }
  const TChosenBoundaries always({0x6B8B4567});
  EXPECT_FALSE(HttpPostFile(url, "f", "a.txt", data, result));
  EXPECT_EQ(server->Accepted(), 1);
}

} // namespace
} // namespace netloom
