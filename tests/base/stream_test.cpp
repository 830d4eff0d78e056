#include <filesystem>

#include <gtest/gtest.h>

#include "net/base/stream.h"
#include "net/base/string_list.h"

namespace netloom {
namespace {

TEST(MemoryStream, ReadWriteSeekFollowThePosition) {
  TMemoryStream stream;
  EXPECT_EQ(stream.Write("hello world", 11), 11);
  EXPECT_EQ(stream.Position(), 11);
  stream.SetPosition(6);
  EXPECT_EQ(stream.Write("there", 5), 5); // overwrites in place
  EXPECT_EQ(stream.DataString(), "hello there");

  char buffer[8] = {};
  stream.Seek(-5, soEnd);
  EXPECT_EQ(stream.Read(buffer, sizeof buffer), 5); // short read at the end
  EXPECT_EQ(std::string(buffer, 5), "there");
  EXPECT_EQ(stream.Read(buffer, sizeof buffer), 0);

  EXPECT_EQ(stream.Seek(-100, soCurrent), 0); // never before the start
  stream.Seek(3, soEnd);
  stream.Write("!", 1); // a write past the end fills the gap with zero bytes
  EXPECT_EQ(stream.DataString(), std::string("hello there\0\0\0!", 15));

  stream.SetSize(5);
  EXPECT_EQ(stream.Position(), 5);
  EXPECT_EQ(stream.DataString(), "hello");
}

TEST(MemoryStream, CopyFromWithZeroCopiesTheWholeSource) {
  TMemoryStream source(std::string(200000, 'x'));
  source.SetPosition(123);
  TMemoryStream target;
  EXPECT_EQ(target.CopyFrom(source, 0), 200000);
  EXPECT_EQ(target.DataString(), source.DataString());

  source.SetPosition(199990);
  TMemoryStream tail;
  EXPECT_EQ(tail.CopyFrom(source, 50), 10); // stops at the source's end
}

class FileStreamTest : public testing::Test {
protected:
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() / ("netloom_stream_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(FileStreamTest, SaveAndLoadKeepEveryByte) {
  std::string bytes;
  for (int i = 0; i < 70000; ++i)
    bytes += static_cast<char>(i * 7);
  std::string path = dir_ / "bytes.bin";
  TMemoryStream(bytes).SaveToFile(path);
  TMemoryStream loaded;
  loaded.LoadFromFile(path);
  EXPECT_EQ(loaded.DataString(), bytes);
  EXPECT_EQ(loaded.Position(), 0);

  TStringList lines{"first", "second"};
  lines.SaveToFile(dir_ / "lines.txt");
  TStringList again;
  again.LoadFromFile(dir_ / "lines.txt");
  EXPECT_EQ(again, lines);
}

TEST_F(FileStreamTest, FailuresThrowWithFileNameAndReason) {
  std::string missing = dir_ / "no" / "such.txt";
  try {
    TFileStream file(missing, fmOpenRead);
    FAIL() << "opened a missing file";
  } catch (const EFileError& e) {
    EXPECT_EQ(e.Path(), missing);
    EXPECT_EQ(e.ErrorNumber(), ENOENT);
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos);
  }
  EXPECT_THROW(TMemoryStream("x").SaveToFile(missing), EFileError);
}

TEST_F(FileStreamTest, CreateTruncatesAndSeekReportsSize) {
  std::string path = dir_ / "f.txt";
  {
    TFileStream file(path, fmCreate);
    file.Write("0123456789", 10);
    EXPECT_EQ(file.Size(), 10);
    EXPECT_EQ(file.Position(), 10);
  }
  {
    TFileStream file(path, fmCreate);
    EXPECT_EQ(file.Size(), 0);
  }
}

} // namespace
} // namespace netloom
