// A receive run cut off at any point, by SIGKILL (as a crash or a power cut leaves it) or by a
// disk that fills up, never loses a message and never keeps one twice: after each cut-off run a
// normal run drains the mailbox, and then every part is in the folder exactly once with its exact
// bytes, every message is in the Maildir exactly once, every text is in a log, and the mailbox on
// the real Dovecot is empty.
//
// The runs are processes of their own (receive_run_driver), killed at points chosen by a seeded
// generator among every point a run passes: a message retrieved, a file of it written, its DELE
// answered, a batch written out, recorded, given its names, before and after QUIT. The figures
// (runs cut off, messages lost, messages kept twice) are printed.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "apps/tovrel/receive_run.h"
#include "tests/apps/tovrel/received_files.h"
#include "tests/apps/tovrel/receiver_suite.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using tovrel_test::Base64Lines;
using tovrel_test::BinaryBytes;

// A mailbox and what a receiver must keep of it.
struct TMixedMailbox {
  std::vector<std::string> Messages;
  // The bytes of every part that is saved as a file; each is different from every other.
  std::vector<std::string> Parts;
  // A text each message shows, which must end up in a log.
  std::vector<std::string> Markers;
};

// Count messages of five kinds in turn: Japanese text in UTF-8 and in ISO-2022-JP, one
// attachment "same.bin", two ("report.pdf" and "same.bin"), and an unnamed picture. Attachments
// are 500 bytes to 40 KiB.
TMixedMailbox MixedMailbox(int Count, unsigned Seed) {
  std::mt19937 random(Seed);
  TMixedMailbox box;
  for (int i = 0; i < Count; ++i) {
    const std::string marker = "marker-" + std::to_string(i);
    const auto bytes = [&](int Part) {
      std::string data = BinaryBytes(500 + random() % 40000, static_cast<unsigned>(i * 3 + Part));
      // Unique whatever the sizes: the message and the part in the first bytes.
      data.replace(0, 16, (marker + "/" + std::to_string(Part) + "________________").substr(0, 16));
      box.Parts.push_back(data);
      return data;
    };
    const std::string head = "From: =?UTF-8?B?5bGx55Sw?= <yamada@example.test>\r\n"
                             "To: alice@example.test\r\nSubject: message " +
                             std::to_string(i) + "\r\nMIME-Version: 1.0\r\n";
    const std::string text = "Content-Type: text/plain; charset=UTF-8\r\n\r\n"
                             "日本語の本文 " +
                             marker + "\r\n";
    const auto attachment = [](const std::string& Name, const std::string& Data) {
      return "--b\r\nContent-Type: application/octet-stream\r\n"
             "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" +
             Name + "\"\r\n\r\n" + Base64Lines(Data);
    };
    std::string message;
    switch (i % 5) {
    case 0:
      message = head + text;
      break;
    case 1:
      message = head + "Content-Type: text/plain; charset=ISO-2022-JP\r\n\r\n\x1b$BF|K\\8l\x1b(B " +
                marker + "\r\n";
      break;
    case 2:
      message = head + "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n" + text +
                attachment("same.bin", bytes(0)) + "--b--\r\n";
      break;
    case 3:
      message = head + "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n" + text +
                attachment("report.pdf", bytes(0)) + attachment("same.bin", bytes(1)) + "--b--\r\n";
      break;
    default:
      message = head + "Content-Type: multipart/related; boundary=\"b\"\r\n\r\n--b\r\n" + text +
                "--b\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                Base64Lines(bytes(0)) + "--b--\r\n";
    }
    box.Messages.push_back(message);
    box.Markers.push_back(marker);
  }
  return box;
}

// What a folder holds against what it must hold.
struct TTally {
  int Lost = 0;       // parts or messages missing, texts in no log
  int Duplicated = 0; // parts or messages kept more than once
  std::string Detail;
};

TTally Tally(const fs::path& Folder, const TMixedMailbox& Box) {
  TTally tally;
  const auto count = [&](const std::vector<std::string>& Expected,
                         const std::vector<std::string>& Found, const char* What) {
    std::map<std::string, int> seen;
    for (const std::string& item : Found)
      ++seen[item];
    for (const std::string& item : Expected) {
      const int times = seen.count(item) ? seen.at(item) : 0;
      if (times == 0) ++tally.Lost, tally.Detail += std::string(What) + " missing\n";
      if (times > 1) ++tally.Duplicated, tally.Detail += std::string(What) + " kept twice\n";
    }
  };
  std::vector<std::string> parts;
  std::string logs;
  for (const auto& [name, content] : tovrel_test::FilesIn(Folder)) {
    if (name.starts_with("log"))
      logs += content;
    else
      parts.push_back(content);
  }
  count(Box.Parts, parts, "a part");
  count(Box.Messages, tovrel_test::MaildirMessages(Folder), "a message");
  for (const std::string& marker : Box.Markers)
    if (logs.find(marker) == std::string::npos)
      ++tally.Lost, tally.Detail += marker + " is in no log\n";
  if (parts.size() != Box.Parts.size())
    tally.Detail += std::to_string(parts.size()) + " files for " +
                    std::to_string(Box.Parts.size()) + " parts\n";
  return tally;
}

class ReceiveRunCutOff : public tovrel_test::TReceiverSuite {
protected:
  // Runs the driver on Folder; with a point, it kills itself the Count-th time it passes it.
  // Returns its wait status.
  int Drive(const fs::path& Folder, int Point = -1, int Count = 0) {
    std::vector<std::string> args = {NETLOOM_RECEIVE_RUN_DRIVER, Folder.string(),
                                     std::to_string(Server()->TLSPort())};
    if (Point >= 0) {
      args.push_back(std::to_string(Point));
      args.push_back(std::to_string(Count));
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::vector<char*> argv;
      for (std::string& arg : args)
        argv.push_back(arg.data());
      argv.push_back(nullptr);
      const std::string log = (Root / "driver.log").string();
      if (std::freopen(log.c_str(), "a", stdout) == nullptr) ::_exit(127);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }

  // A normal run that drains what is left; then the folder is tallied.
  TTally Finish(const fs::path& Folder, const TMixedMailbox& Box) {
    const int status = Drive(Folder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(Server()->MailboxFiles("alice").empty());
    // Nothing of the receiver's scratch is left: only the state file is hidden.
    EXPECT_EQ(tovrel_test::HiddenIn(Folder).size(), 1u);
    EXPECT_EQ(tovrel_test::MaildirScratch(Folder), 0u);
    return Tally(Folder, Box);
  }
};

constexpr int kMessages = 250;

TEST_F(ReceiveRunCutOff, KilledAnywhereNothingIsLostOrKeptTwice) {
  const TMixedMailbox box = MixedMailbox(kMessages, 1);
  // How often each point is passed in a whole run: every message is retrieved and deleted,
  // most write two or three files, and a batch is committed every 100 messages and at the end.
  const std::map<TRunPoint, int> passes = {{RP_Retrieved, kMessages}, {RP_Staged, kMessages * 2},
                                           {RP_Deleted, kMessages},   {RP_Synced, 3},
                                           {RP_Recorded, 3},          {RP_Installed, 3},
                                           {RP_BeforeQuit, 3},        {RP_AfterQuit, 3}};
  std::mt19937 random(20261216);
  int rounds = 0, killed = 0, lost = 0, duplicated = 0;
  for (const auto& [point, times] : passes) {
    for (int round = 0; round < 3; ++round) {
      const int count = 1 + static_cast<int>(random() % static_cast<unsigned>(times));
      SCOPED_TRACE("killed at point " + std::to_string(point) + ", pass " + std::to_string(count));
      const fs::path folder = Root / ("round" + std::to_string(rounds++)) / "temp";
      ASSERT_TRUE(Server()->SetMailbox("alice", box.Messages)) << Server()->Error();
      const int status = Drive(folder, point, count);
      if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ++killed;
      const TTally tally = Finish(folder, box);
      EXPECT_EQ(tally.Lost, 0) << tally.Detail;
      EXPECT_EQ(tally.Duplicated, 0) << tally.Detail;
      lost += tally.Lost;
      duplicated += tally.Duplicated;
    }
  }
  std::cout << "runs killed: " << killed << " of " << rounds << " (" << kMessages
            << " messages each); messages lost: " << lost << "; kept twice: " << duplicated
            << std::endl;
  EXPECT_GE(killed, rounds - 2) << "most kill points must be reached";
}

TEST_F(ReceiveRunCutOff, ADiskThatFillsUpLosesNothingAndKeepsNothingTwice) {
  const TMixedMailbox box = MixedMailbox(kMessages, 2);
  size_t need = 0;
  for (const std::string& message : box.Messages)
    need += message.size();
  for (const std::string& part : box.Parts)
    need += part.size();
  std::mt19937 random(4096);
  int rounds = 0, cut = 0, lost = 0, duplicated = 0;
  for (int round = 0; round < 8; ++round) {
    // Between a tenth of what the mailbox needs and all of it.
    const size_t room = need / 10 + random() % need;
    SCOPED_TRACE("a disk of " + std::to_string(room) + " bytes");
    const fs::path folder = Root / ("round" + std::to_string(rounds++)) / "temp";
    tovrel_test::TSmallDisk disk(folder, room);
    ASSERT_TRUE(disk.Mounted()) << "a tmpfs could not be mounted (needs root)";
    ASSERT_TRUE(Server()->SetMailbox("alice", box.Messages)) << Server()->Error();
    Drive(folder);
    if (!Server()->MailboxFiles("alice").empty()) ++cut;
    ASSERT_TRUE(disk.Resize(need * 4));
    const TTally tally = Finish(folder, box);
    EXPECT_EQ(tally.Lost, 0) << tally.Detail;
    EXPECT_EQ(tally.Duplicated, 0) << tally.Detail;
    lost += tally.Lost;
    duplicated += tally.Duplicated;
  }
  std::cout << "runs on a full disk: " << cut << " of " << rounds
            << " cut short; messages lost: " << lost << "; kept twice: " << duplicated << std::endl;
  EXPECT_GE(cut, rounds / 2) << "most disks must fill up during the run";
}

} // namespace
} // namespace tovrel
