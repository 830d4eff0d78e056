// The block socket's readers, writers, waits, errors and status events, against a scripted
// loopback peer that controls exact bytes and packet boundaries.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "net/base/stream.h"
#include "net/socket/net_client.h"
#include "net/socket/tcp_block_socket.h"
#include "tests/support/script_server.h"

namespace netloom {
namespace {

using netloom_test::TScriptConnection;
using netloom_test::TScriptServer;

using TEvents = std::vector<std::pair<THookSocketReason, std::string>>;

void RecordStatus(TBlockSocket& Sock, TEvents& Events) {
  Sock.SetOnStatus([&Events](TBlockSocket&, THookSocketReason Reason, const std::string& Value) {
    Events.emplace_back(Reason, Value);
  });
}

// Only the events of the given reasons, in order.
TEvents Only(const TEvents& Events, std::initializer_list<THookSocketReason> Reasons) {
  TEvents result;
  for (const auto& event : Events) {
    for (THookSocketReason reason : Reasons) {
      if (event.first == reason) result.push_back(event);
    }
  }
  return result;
}

// A loopback port where nothing listens: bound by the system, then released.
std::string RefusingPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(sin);
  bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
  getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &length);
  close(fd);
  return std::to_string(ntohs(sin.sin_port));
}

// A client connected to the server, with the protocol clients' settings.
void ConnectTo(TTCPBlockSocket& Sock, const TScriptServer& Server, bool ConvertLineEnd = true) {
  Sock.SetConvertLineEnd(ConvertLineEnd);
  Sock.Connect(Server.Address(), Server.PortText());
  ASSERT_EQ(Sock.LastError(), 0) << Sock.LastErrorDesc();
}

// Splits a text at CR LF, LF CR, CR or LF, as a line reader with line-end conversion must.
std::vector<std::string> SplitLines(const std::string& Text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < Text.size(); ++i) {
    char c = Text[i];
    if (c != '\r' && c != '\n') {
      line += c;
      continue;
    }
    lines.push_back(line);
    line.clear();
    char pair = c == '\r' ? '\n' : '\r';
    if (i + 1 < Text.size() && Text[i + 1] == pair) ++i;
  }
  return lines;
}

// --- line reading --------------------------------------------------------------------------------

TEST(RecvString, SeveralLinesInOnePacketComeOutOneByOneAndTheRestStaysBuffered) {
  TScriptServer server([](TScriptConnection& c) {
    c.Send("+OK first\r\n+OK second\r\n+OK third\r\n");
    c.Silent();
  });
  TTCPBlockSocket sock;
  ConnectTo(sock, server);
  EXPECT_EQ(sock.RecvString(2000), "+OK first");
  EXPECT_EQ(sock.LineBuffer(), "+OK second\r\n+OK third\r\n");
  EXPECT_EQ(sock.RecvString(2000), "+OK second");
  EXPECT_EQ(sock.RecvString(2000), "+OK third");
  EXPECT_EQ(sock.LastError(), 0);
  EXPECT_EQ(sock.LineBuffer(), "");
  EXPECT_EQ(sock.RecvCounter(), 34);
  EXPECT_EQ(sock.RecvString(50), "");
  EXPECT_EQ(sock.LastError(), 110);
}

struct TLineEndCase {
  const char* Name;
  std::string Bytes;
  std::vector<size_t> Cuts; // packet boundaries
  std::vector<std::string> Lines;
  std::string Rest; // left in the line buffer after a time-out
};

class LineEnds : public ::testing::TestWithParam<TLineEndCase> {};

TEST_P(LineEnds, ConvertLineEndAcceptsEveryLineEndAcrossPacketBoundaries) {
  const TLineEndCase& tc = GetParam();
  TScriptServer server([&tc](TScriptConnection& c) {
    c.SendCuts(tc.Bytes, tc.Cuts, 40);
    c.Silent();
  });
  TTCPBlockSocket sock;
  ConnectTo(sock, server);
  for (const std::string& expected : tc.Lines) {
    EXPECT_EQ(sock.RecvString(2000), expected);
    ASSERT_EQ(sock.LastError(), 0) << sock.LastErrorDesc();
  }
  EXPECT_EQ(sock.RecvString(150), "");
  EXPECT_EQ(sock.LastError(), 110);
  EXPECT_EQ(sock.LineBuffer(), tc.Rest);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineEnds,
    ::testing::Values(TLineEndCase{"Mixed", "a\r\nb\nc\rd\n\re", {}, {"a", "b", "c", "d"}, "e"},
                      TLineEndCase{"CrLfSplit", "a\r\nb\r\n", {2}, {"a", "b"}, ""},
                      TLineEndCase{"LfCrSplit", "a\n\rb\n\r", {2}, {"a", "b"}, ""},
                      // A CR that ends a packet ends its line at once; a CR in the next packet is a
                      // new line end (an empty line), only an LF completes the pair.
                      TLineEndCase{"CrThenCr", "a\r\r\nb\r\n", {2}, {"a", "", "b"}, ""},
                      TLineEndCase{"LoneCrEveryPacket", "a\rb\rc\r", {2, 4}, {"a", "b", "c"}, ""},
                      TLineEndCase{"LoneLfEveryPacket", "a\nb\nc\n", {2, 4}, {"a", "b", "c"}, ""},
                      TLineEndCase{"EmptyLines", "\r\n\r\n.\r\n", {1, 3}, {"", "", "."}, ""},
                      TLineEndCase{"CrAtTheEndOfTheData", "ab\r", {}, {"ab"}, ""},
                      TLineEndCase{"PartialLineStays", "one\r\ntwo", {5}, {"one"}, "two"}),
    [](const ::testing::TestParamInfo<TLineEndCase>& Case) {
      return std::string(Case.param.Name);
    });

TEST(RecvString, CannedRepliesInRandomChunksGiveTheSameLines) {
  // A multi-line reply with every kind of line end, cut into random packets.
  std::string reply = "+OK 3 messages\r\n1 120\r\n2 4711\n3 98\r.\r\n"
                      "+OK\n\rReturn-Path: <a@b>\r\nSubject: x\r\n\r\nbody\rline\n\r\n.\r\n";
  std::vector<std::string> expected = SplitLines(reply);
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    TScriptServer server([&](TScriptConnection& c) {
      c.SendPieces(reply, seed, 7, 3);
      c.Silent();
    });
    TTCPBlockSocket sock;
    ConnectTo(sock, server);
    std::vector<std::string> got;
    for (size_t i = 0; i < expected.size(); ++i) {
      got.push_back(sock.RecvString(2000));
      if (sock.LastError() != 0) break;
    }
    EXPECT_EQ(got, expected) << "seed " << seed;
  }
}

TEST(RecvString, WithoutConvertLineEndOnlyCrLfEndsALine) {
  TScriptServer server([](TScriptConnection& c) {
    c.Send("abc\n");
    std::string line;
    c.ReadLine(line); // the client says when to go on
    c.Send("def\r\n");
    c.Silent();
  });
  TTCPBlockSocket sock;
  ConnectTo(sock, server, false);
  EXPECT_EQ(sock.RecvString(150), "");
  EXPECT_EQ(sock.LastError(), 110);
  EXPECT_EQ(sock.LastErrorDesc(), "Connection timed out");
  EXPECT_EQ(sock.LineBuffer(), "abc\n");
  sock.SendString("go\r\n");
  EXPECT_EQ(sock.RecvString(2000), "abc\ndef");
  EXPECT_EQ(sock.LastError(), 0);
}

TEST(RecvString, BytesPutBackByTheOwnerAreReadFirst) {
  TScriptServer server([](TScriptConnection& c) {
    c.Send("partial");
    c.Silent();
  });
  TTCPBlockSocket sock;
  ConnectTo(sock, server);
  EXPECT_EQ(sock.RecvString(100), "");
  EXPECT_EQ(sock.LineBuffer(), "partial");
  sock.LineBuffer() = "x\r\n"; // through the reference, after a search stopped at byte 7
  EXPECT_EQ(sock.RecvString(100), "x");
  sock.SetLineBuffer("y\nz\r\n");
  EXPECT_EQ(sock.RecvString(100), "y");
  EXPECT_EQ(sock.RecvString(100), "z");
  EXPECT_EQ(sock.LastError(), 0);
}

TEST(RecvString, PeerClosingInsideALineGives104AndKeepsThePartialLine) {
  TScriptServer server([](TScriptConnection& c) {
    c.Send("+OK complete\r\n+OK part");
    c.Pause(50);
    c.Close();
  });
  TTCPBlockSocket sock;
  ConnectTo(sock, server);
  EXPECT_EQ(sock.RecvString(2000), "+OK complete");
  EXPECT_EQ(sock.RecvString(2000), "");
  EXPECT_EQ(sock.LastError(), 104);
  EXPECT_EQ(sock.LastErrorDesc(), "Connection reset by peer");
  EXPECT_EQ(sock.LineBuffer(), "+OK part");
}

TEST(RecvString, SilentPeerTimesOutWith110) {
  TScriptServer server([](TScriptConnection& c) { c.Silent(); });
  TTCPBlockSocket sock;
  ConnectTo(sock, server);
  EXPECT_EQ(sock.RecvString(100), "");
  EXPECT_EQ(sock.LastError(), 110);
  EXPECT_EQ(sock.LineBuffer(), "");
}

// A program that handles signals (a clean stop on SIGTERM) interrupts the waits of its socket
// with every one it gets: the wait goes on for the time that is left, so the line still arrives
// and a silent peer still times out when it should.
TEST(RecvString, HandledSignalsNeitherEndAWaitNorStretchItsTimeOut) {
  struct sigaction handler {};
  handler.sa_handler = [](int) {};
  // Without SA_RESTART, as a program may install it: every call the signal meets returns EINTR.
  handler.sa_flags = 0;
  struct sigaction old {};
  ASSERT_EQ(::sigaction(SIGUSR1, &handler, &old), 0);
  const pthread_t reader = ::pthread_self();
  std::atomic<bool> reading{true};
  std::thread signaller([&] {
    while (reading) {
      ::pthread_kill(reader, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  {
    TScriptServer server([](TScriptConnection& c) {
      c.Pause(300);
      c.Send("+OK after a while\r\n");
      c.Silent();
    });
    TTCPBlockSocket sock;
    ConnectTo(sock, server);
    EXPECT_EQ(sock.RecvString(5000), "+OK after a while");
    EXPECT_EQ(sock.LastError(), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sock.RecvString(400), "");
    EXPECT_EQ(sock.LastError(), 110);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(390));
    EXPECT_LT(waited, std::chrono::milliseconds(3000));
  }
  reading = false;
  signaller.join();
  ::sigaction(SIGUSR1, &old, nullptr);
}

TEST(RecvString, TimeOutAppliesToEachWaitUnlessInterPacketTimeoutIsOff) {
  // Ten bytes 60 ms apart: each wait is short, the whole line is not.
  auto trickle = [](TScriptConnection& c) {
    c.SendPieces("0123456789\r\n", 1, 1, 60);
    c.Silent();
  };
  {
    TScriptServer server(trickle);
    TTCPBlockSocket sock;
    ConnectTo(sock, server);
    EXPECT_EQ(sock.RecvString(1000), "0123456789");
    EXPECT_EQ(sock.LastError(), 0);
  }
  {
    TScriptServer server(trickle);
    TTCPBlockSocket sock;
    ConnectTo(sock, server);
    sock.SetInterPacketTimeout(false);
    EXPECT_EQ(sock.RecvString(250), "");
    EXPECT_EQ(sock.LastError(), 110);
    EXPECT_FALSE(sock.LineBuffer().empty());
  }
}

// The low-speed limit: complete lines that come in now and then each end well within their
// time-out, so only the amount over a whole window can tell a trickle from a transfer.
TEST(RecvString, LowSpeedLimitEndsATrickleOfShortLinesWith110) {
  TScriptServer server([](TScriptConnection& c) {
    for (int i = 0; i < 200 && c.Send("x\r\n"); ++i)
      c.Pause(40);
  });
  TTCPBlockSocket sock;
  ConnectTo(sock, server);
  sock.SetLowSpeedLimit(1000);
  int lines = 0;
  while (sock.RecvString(300) == "x")
    ++lines;
  EXPECT_EQ(sock.LastError(), 110);
  // The first window ends the reading: about 300 / 40 lines, far from all 200.
  EXPECT_GT(lines, 0);
  EXPECT_LT(lines, 100);
}

TEST(RecvString, LowSpeedLimitLetsASteadyTransferAndPausesBetweenExchangesPass) {
  // 4 KiB in pieces of 512 bytes every 50 ms: slow, but above 1000 bytes per 300 ms. Between
  // the two replies the server thinks for longer than a window: a write by the client starts
  // the count again.
  TScriptServer server([](TScriptConnection& c) {
    const std::string line = std::string(510, 'y') + "\r\n";
    for (int i = 0; i < 8; ++i) {
      c.Send(line);
      c.Pause(50);
    }
    std::string request;
    c.ReadLine(request);
    c.Pause(400);
    c.Send("late but whole\r\n");
    c.Silent();
  });
  TTCPBlockSocket sock;
  ConnectTo(sock, server);
  sock.SetLowSpeedLimit(1000);
  for (int i = 0; i < 8; ++i)
    ASSERT_EQ(sock.RecvString(300).size(), 510u) << "line " << i << ": " << sock.LastError();
  sock.SendString("next\r\n");
  EXPECT_EQ(sock.RecvString(1000), "late but whole");
  EXPECT_EQ(sock.LastError(), 0);
}

// The data lines of a multi-line reply end at LF alone or CR LF; a CR elsewhere is data.
TEST(RecvDataLine, OnlyLFEndsALineAndALoneCRStaysInIt) {
  struct Case {
    const char* Name;
    std::string Bytes;
    std::vector<std::string> Lines;
  };
  const Case cases[] = {
      {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
      {"LF", "one\ntwo\n", {"one", "two"}},
      {"lone CR inside", "hello\r.\r\n+OK\r\n", {"hello\r.", "+OK"}},
      {"LF CR", "one\n\rtwo\r\n", {"one", "\rtwo"}},
      {"CR CR LF", "one\r\r\n", {"one\r"}},
      {"empty lines", "\r\n\n\r\n", {"", "", ""}},
  };
  for (const Case& c : cases) {
    for (bool bytewise : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (bytewise ? ", one byte a packet" : ""));
      TScriptServer server([&](TScriptConnection& conn) {
        if (bytewise) {
          conn.SendPieces(c.Bytes, 1, 1, 2);
        } else {
          conn.Send(c.Bytes);
        }
        conn.Silent();
      });
      TTCPBlockSocket sock;
      ConnectTo(sock, server); // ConvertLineEnd on, as the protocol clients have it
      for (const std::string& line : c.Lines)
        EXPECT_EQ(sock.RecvDataLine(2000, 1000), line);
      EXPECT_EQ(sock.LastError(), 0);
    }
  }
}

TEST(RecvDataLine, AStatusLineEndedByALoneCRKeepsItsLFAwayFromTheData) {
  // The CR of the status line is the last byte of its packet; the LF that completes it opens
  // the next one and belongs to that line end, not to the data.
  TScriptServer server([](TScriptConnection& c) {
    c.SendCuts("+OK\r\ndata\r\n", {4}, 40);
    c.Silent();
  });
  TTCPBlockSocket sock;
  ConnectTo(sock, server);
  EXPECT_EQ(sock.RecvString(2000), "+OK");
  EXPECT_EQ(sock.RecvDataLine(2000, 1000), "data");
}

TEST(RecvDataLine, ALineLongerThanMaxLengthEndsWith105) {
  for (const char* tail : {"\r\n", ""}) {
    SCOPED_TRACE(*tail ? "line end in sight" : "no line end yet");
    TScriptServer server([&](TScriptConnection& c) {
      c.Send(std::string(*tail ? 20 : 30, 'z') + tail);
      c.Silent();
    });
    TTCPBlockSocket sock;
    ConnectTo(sock, server);
    EXPECT_EQ(sock.RecvDataLine(2000, 21), "");
    EXPECT_EQ(sock.LastError(), 105);
  }
  // A line that fits exactly, its CR LF included.
  TScriptServer server([](TScriptConnection& c) {
    c.Send(std::string(20, 'z') + "\r\n");
    c.Silent();
  });
  TTCPBlockSocket sock;
  ConnectTo(sock, server);
  EXPECT_EQ(sock.RecvDataLine(2000, 22), std::string(20, 'z'));
  EXPECT_EQ(sock.LastError(), 0);
}

TEST(RecvString, ALongLineInManySmallPacketsArrivesWhole) {
  std::string line(300000, 'x');
  for (size_t i = 0; i < line.size(); i += 7)
    line[i] = static_cast<char>('a' + i % 26);
  TScriptServer server([&](TScriptConnection& c) {
    for (size_t i = 0; i < line.size(); i += 1000)
      c.Send(line.substr(i, 1000));
    c.Send("\r\nnext\r\n");
    c.Silent();
  });
  TTCPBlockSocket sock;
  ConnectTo(sock, server);
  EXPECT_EQ(sock.RecvString(2000), line);
  EXPECT_EQ(sock.RecvString(2000), "next");
}

TEST(RecvTerminated, ATerminatorCutByAPacketBoundaryIsFound) {
  const std::string text = "line one\r\nline two\r\n.\r\nafter";
  const size_t end = text.find("\r\n.\r\n");
  for (size_t cut = end; cut <= end + 5; ++cut) {
    TScriptServer server([&](TScriptConnection& c) {
      c.SendCuts(text, {cut}, 40);
      c.Silent();
    });
    TTCPBlockSocket sock;
    ConnectTo(sock, server);
    EXPECT_EQ(sock.RecvTerminated(2000, "\r\n.\r\n"), "line one\r\nline two") << "cut " << cut;
    EXPECT_EQ(sock.LastError(), 0);
    EXPECT_EQ(sock.RecvPacket(2000), "after");
  }
}

TEST(RecvTerminated, MaxLineLengthEndsTheReadWith105) {
  const std::string twenty = "01234567890123456789";
  {
    // The line end in sight: the line is handed out and consumed, yet the error is 105.
    TScriptServer server([&](TScriptConnection& c) {
      c.Send(twenty + "\r\nshort\r\n");
      c.Silent();
    });
    TTCPBlockSocket sock;
    ConnectTo(sock, server);
    sock.SetMaxLineLength(10);
    EXPECT_EQ(sock.RecvTerminated(2000, "\r\n"), twenty);
    EXPECT_EQ(sock.LastError(), 105);
    EXPECT_EQ(sock.LastErrorDesc(), "No Buffer space available");
    // Bytes of later lines in the same packet do not count against the next line.
    EXPECT_EQ(sock.RecvString(2000), "short");
    EXPECT_EQ(sock.LastError(), 0);
  }
  {
    TScriptServer server([&](TScriptConnection& c) {
      c.Send(twenty + "\r\n");
      c.Silent();
    });
    TTCPBlockSocket sock;
    ConnectTo(sock, server);
    sock.SetMaxLineLength(10);
    EXPECT_EQ(sock.RecvString(2000), "");
    EXPECT_EQ(sock.LastError(), 105);
    EXPECT_EQ(sock.LineBuffer(), "");
  }
  {
    TScriptServer server([&](TScriptConnection& c) {
      c.Send(twenty);
      c.Silent();
    });
    TTCPBlockSocket sock;
    ConnectTo(sock, server);
    sock.SetMaxLineLength(10);
    EXPECT_EQ(sock.RecvString(2000), "");
    EXPECT_EQ(sock.LastError(), 105);
    EXPECT_EQ(sock.LineBuffer(), twenty);
  }
}

TEST(RecvTerminated, EmptyTerminatorReturnsAtOnce) {
  TTCPBlockSocket sock;
  EXPECT_EQ(sock.RecvTerminated(-1, ""), "");
  EXPECT_EQ(sock.LastError(), 0);
}

// --- other readers -------------------------------------------------------------------------------

TEST(RecvPacket, HandsOutTheLineBufferFirstThenWhatArrives) {
  TScriptServer server([](TScriptConnection& c) {
    c.Send("head\r\nrest of packet");
    std::string line;
    c.ReadLine(line);
    c.Send("second packet");
    c.Silent();
  });
  TTCPBlockSocket sock;
  ConnectTo(sock, server);
  EXPECT_EQ(sock.RecvString(2000), "head");
  EXPECT_EQ(sock.RecvPacket(2000), "rest of packet");
  sock.SendString("more\r\n");
  EXPECT_EQ(sock.RecvPacket(2000), "second packet");
  EXPECT_EQ(sock.RecvPacket(50), "");
  EXPECT_EQ(sock.LastError(), 110);
}

TEST(RecvBufferStr, ExactCountsAcrossPacketsAndTheRestStays) {
  TScriptServer server([](TScriptConnection& c) {
    c.SendCuts("0123456789ABCD", {3, 7}, 30);
    c.Silent();
  });
  TTCPBlockSocket sock;
  ConnectTo(sock, server);
  EXPECT_EQ(sock.RecvBufferStr(10, 2000), "0123456789");
  EXPECT_EQ(sock.LastError(), 0);
  EXPECT_EQ(sock.RecvBufferStr(4, 2000), "ABCD");
  EXPECT_EQ(sock.RecvBufferStr(0, 2000), "");
  EXPECT_EQ(sock.LastError(), 0);
}

TEST(RecvBufferStr, ShortDataGivesEmptyAnd110) {
  TScriptServer server([](TScriptConnection& c) {
    c.Send("123456");
    c.Silent();
  });
  TTCPBlockSocket sock;
  ConnectTo(sock, server);
  EXPECT_EQ(sock.RecvBufferStr(10, 150), "");
  EXPECT_EQ(sock.LastError(), 110);
}

TEST(RecvBufferEx, CountsWhatWasStoredBeforeTheError) {
  TScriptServer server([](TScriptConnection& c) {
    c.Send("123456");
    c.Pause(50);
    c.Close();
  });
  TTCPBlockSocket sock;
  ConnectTo(sock, server);
  char buffer[10] = {};
  EXPECT_EQ(sock.RecvBufferEx(buffer, 10, 2000), 6);
  EXPECT_EQ(sock.LastError(), 104);
  EXPECT_EQ(std::string(buffer, 6), "123456");
}

TEST(RecvByte, BytesComeFromTheLineBufferAndPeekDoesNotConsume) {
  TScriptServer server([](TScriptConnection& c) {
    c.Send("xy");
    c.Silent();
  });
  TTCPBlockSocket sock;
  ConnectTo(sock, server);
  EXPECT_EQ(sock.PeekByte(2000), 'x');
  EXPECT_EQ(sock.RecvByte(2000), 'x');
  EXPECT_EQ(sock.LineBuffer(), "y");
  EXPECT_EQ(sock.PeekByte(2000), 'y');
  EXPECT_EQ(sock.RecvByte(2000), 'y');
  EXPECT_EQ(sock.RecvByte(50), 0);
  EXPECT_EQ(sock.LastError(), 110);
  EXPECT_EQ(sock.PeekByte(50), 0);
  EXPECT_EQ(sock.LastError(), 110);
}

// Two sockets of the library talking to each other through Listen and Accept.
class SocketPair : public ::testing::Test {
protected:
  void SetUp() override {
    listener.Bind("127.0.0.1", "0");
    listener.Listen();
    ASSERT_EQ(listener.LastError(), 0);
    client.Connect("127.0.0.1", std::to_string(listener.GetLocalSinPort()));
    ASSERT_EQ(client.LastError(), 0);
    server.SetSocket(listener.Accept());
    ASSERT_NE(server.Socket(), -1);
  }
  // Declared before the sockets: their hooks may still report while the sockets close.
  TEvents events;
  std::vector<std::string> written, read;
  TTCPBlockSocket listener, client, server;
};

TEST_F(SocketPair, IntegersBlocksAndStreamsRoundTrip) {
  client.SendInteger(0x01020304);
  client.SendInteger(-2);
  client.SendBlock("block data");
  client.SendByte(0xFF);
  TMemoryStream source(std::string(150000, 'z') + "end");
  source.SetPosition(3);
  client.SendStream(source);
  source.SetPosition(0);
  client.SendStreamBE(source);
  ASSERT_EQ(client.LastError(), 0);

  EXPECT_EQ(server.RecvBufferStr(4, 2000), std::string("\x04\x03\x02\x01", 4));
  EXPECT_EQ(server.RecvInteger(2000), -2);
  EXPECT_EQ(server.RecvBlock(2000), "block data");
  EXPECT_EQ(server.RecvByte(2000), 0xFF);
  TMemoryStream little, big;
  server.RecvStream(little, 2000);
  EXPECT_EQ(little.DataString(), source.DataString().substr(3));
  server.RecvStreamBE(big, 2000);
  EXPECT_EQ(big.DataString(), source.DataString());
  EXPECT_EQ(server.LastError(), 0);
  EXPECT_EQ(server.RecvCounter(), client.SendCounter());
}

// A peer announces a block of 2 GiB and sends 10 bytes: nothing near the announced length is
// allocated before the bytes are there.
TEST_F(SocketPair, AnAnnouncedLengthReservesNoMoreThanWhatArrived) {
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  client.SendString(std::string("\xff\xff\xff\x7f", 4) + "ten bytes.");
  client.CloseSocket();
  EXPECT_EQ(server.RecvBlock(2000), "");
  EXPECT_EQ(server.LastError(), 104);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  // Peak resident size, in KiB: a reservation of the announced length would touch 2 GiB.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024);
}

TEST_F(SocketPair, RecvStreamRawEndsWithThePeersClose) {
  client.SendString("all of it");
  client.CloseSocket();
  TMemoryStream stream;
  server.RecvStreamRaw(stream, 2000);
  EXPECT_EQ(stream.DataString(), "all of it");
  EXPECT_EQ(server.LastError(), 104);
}

TEST_F(SocketPair, HooksSeeFilterAndMonitorTheBytes) {
  client.SetOnMonitor([&](TBlockSocket&, bool Writing, const void* Buffer, int Len) {
    (Writing ? written : read).emplace_back(static_cast<const char*>(Buffer), Len);
  });
  server.SetOnReadFilter([](TBlockSocket&, std::string& Value) {
    for (char& c : Value)
      c = static_cast<char>(toupper(c));
    Value += "too long"; // cut back to the count read
  });
  client.SendString("hello\r\n");
  EXPECT_EQ(written, std::vector<std::string>{"hello\r\n"});
  EXPECT_EQ(server.RecvString(2000), "HELLO");
  server.SendString("ok");
  EXPECT_EQ(client.RecvPacket(2000), "ok");
  EXPECT_EQ(read, std::vector<std::string>{"ok"});
}

TEST_F(SocketPair, SendBandwidthLimitWaitsBetweenPieces) {
  RecordStatus(client, events);
  client.SetSendMaxChunk(1000);
  client.SetMaxSendBandwidth(20000); // 50 ms per piece
  client.SendString(std::string(3000, 'b'));
  EXPECT_EQ(client.LastError(), 0);
  EXPECT_EQ(Only(events, {HR_WriteCount}).size(), 3u);
  EXPECT_FALSE(Only(events, {HR_Wait}).empty());
  EXPECT_EQ(server.RecvBufferStr(3000, 2000), std::string(3000, 'b'));
}

TEST_F(SocketPair, PurgeDiscardsBufferedAndWaitingBytes) {
  client.SendString("one\r\ntwo\r\nthree");
  EXPECT_EQ(server.RecvString(2000), "one");
  server.Purge();
  EXPECT_EQ(server.LastError(), 0);
  EXPECT_EQ(server.WaitingDataEx(), 0);
  client.SendString("fresh\r\n");
  EXPECT_EQ(server.RecvString(2000), "fresh");
}

// --- stop flag and heartbeat --------------------------------------------------------------------

TEST(StopFlag, AStopRequestedBeforeAReadEndsItWith103AndIsCleared) {
  TScriptServer server([](TScriptConnection& c) { c.Silent(); });
  TTCPBlockSocket sock;
  ConnectTo(sock, server);
  sock.SetStopFlag(true);
  EXPECT_EQ(sock.RecvString(3000), "");
  EXPECT_EQ(sock.LastError(), 103);
  EXPECT_EQ(sock.LastErrorDesc(), "Software caused connection abort");
  EXPECT_FALSE(sock.StopFlag());
  sock.SetStopFlag(true);
  EXPECT_EQ(sock.SendString("x"), 0);
  EXPECT_EQ(sock.LastError(), 103);
}

TEST(StopFlag, AHeartbeatCanStopALongWait) {
  TScriptServer server([](TScriptConnection& c) { c.Silent(); });
  int beats = 0;
  TTCPBlockSocket sock;
  ConnectTo(sock, server);
  sock.SetHeartbeatRate(20);
  sock.SetOnHeartbeat([&beats](TBlockSocket& Sender) {
    if (++beats == 3) Sender.SetStopFlag(true);
  });
  EXPECT_EQ(sock.RecvString(60000), "");
  EXPECT_EQ(sock.LastError(), 110); // the wait reports "not ready"
  EXPECT_GE(beats, 3);
  EXPECT_FALSE(sock.StopFlag());
}

// --- cancel from another thread ----------------------------------------------------------------

// A client blocked on a peer that has stopped reading (its send) or says nothing (its wait for a
// line); another thread cancels. The blocked call returns with 103 within moments, the
// connection carries nothing more, and so does every later call.
struct TCancelCase {
  const char* Name;
  bool Sending; // blocked in a send to a full buffer, else in a wait for a line
};

class CancelSocket : public ::testing::TestWithParam<TCancelCase> {};

TEST_P(CancelSocket, WakesTheBlockedCallWhichFailsWith103AndNothingMoreGoesOut) {
  const bool sending = GetParam().Sending;
  // What the peer holds unread once the client's send has stalled: the most that may reach it.
  std::atomic<int> stalledAt{-1};
  std::atomic<bool> cancelled{false};
  TScriptServer server([&](TScriptConnection& c) {
    int queued = -1;
    for (;;) {
      c.Pause(300);
      int now = 0;
      ioctl(c.Fd(), FIONREAD, &now);
      if (now == queued) break;
      queued = now;
    }
    stalledAt = queued;
    while (!cancelled)
      c.Pause(10);
    c.ReadUntilClose(5000);
  });
  TTCPBlockSocket sock;
  ConnectTo(sock, server);
  std::thread canceller([&] {
    while (stalledAt < 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The client is blocked by now: in its send since the peer's buffer stopped filling, or in
    // its wait, which has been going on as long.
    sock.Cancel();
    cancelled = true;
  });
  const auto start = std::chrono::steady_clock::now();
  if (sending) {
    const std::string body(64 * 1024 * 1024, 'x');
    EXPECT_LT(sock.SendString(body), static_cast<int>(body.size()));
  } else {
    EXPECT_EQ(sock.RecvString(60000), "");
  }
  const auto after = std::chrono::steady_clock::now() - start;
  canceller.join();
  EXPECT_EQ(sock.LastError(), 103) << sock.LastErrorDesc();
  EXPECT_TRUE(sock.Cancelled());
  // Measured from the start of the call, which includes the peer's stall detection (~1 s).
  EXPECT_LT(after, std::chrono::seconds(10));
  // Nothing more on this connection: no send, no read, no new connection.
  EXPECT_EQ(sock.SendString("more"), 0);
  EXPECT_EQ(sock.LastError(), 103);
  EXPECT_EQ(sock.RecvString(100), "");
  EXPECT_EQ(sock.LastError(), 103);
  sock.CloseSocket();
  EXPECT_TRUE(server.WaitIdle(1, 10000));
  // The peer got only what it held unread when the client stalled: the client's unsent queue was
  // dropped with the close.
  EXPECT_LE(server.Received().size(), static_cast<size_t>(stalledAt.load()));
  sock.Connect(server.Address(), server.PortText());
  EXPECT_EQ(sock.LastError(), 103);
  // ResetCancel lets the socket work again.
  sock.CloseSocket();
  sock.ResetCancel();
  TScriptServer next([](TScriptConnection& c) { c.Send("hello\r\n"); });
  ConnectTo(sock, next);
  EXPECT_EQ(sock.RecvString(5000), "hello");
}

INSTANTIATE_TEST_SUITE_P(Blocked, CancelSocket,
                         ::testing::Values(TCancelCase{"InASendToAPeerThatStoppedReading", true},
                                           TCancelCase{"InAWaitForALineThatNeverComes", false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(Cancel, BeforeTheConnectionTheConnectFailsWith103) {
  TScriptServer server([](TScriptConnection& c) { c.Silent(2000); });
  TTCPBlockSocket sock;
  sock.Cancel();
  sock.Connect(server.Address(), server.PortText());
  EXPECT_EQ(sock.LastError(), 103);
  EXPECT_EQ(server.Accepted(), 0);
}

// --- connecting, resolving, binding --------------------------------------------------------------

TEST(Connect, RefusedConnectionGives111WithAndWithoutConnectionTimeout) {
  for (int timeout : {0, 2000}) {
    TTCPBlockSocket sock;
    sock.SetConnectionTimeout(timeout);
    sock.Connect("127.0.0.1", RefusingPort());
    EXPECT_EQ(sock.LastError(), 111) << "ConnectionTimeout " << timeout;
    EXPECT_EQ(sock.LastErrorDesc(), "Connection refused");
    EXPECT_FALSE(sock.NonBlockMode()); // the blocking mode is restored
  }
}

TEST(Connect, ConnectionTimeoutEndsAnUnansweredConnectWith110) {
  netloom_test::TUnansweredPort unanswered;
  if (!unanswered.Drops()) GTEST_SKIP() << "this system answers beyond the queue";
  TTCPBlockSocket sock;
  sock.SetConnectionTimeout(300);
  sock.Connect("127.0.0.1", unanswered.PortText());
  EXPECT_EQ(sock.LastError(), 110);
  EXPECT_EQ(sock.LastErrorDesc(), "Connection timed out");
  EXPECT_FALSE(sock.NonBlockMode());
}

TEST(Connect, ConnectionTimeoutConnectsAndRestoresBlockingMode) {
  TScriptServer server([](TScriptConnection& c) {
    c.Send("hi\r\n");
    c.Silent();
  });
  TTCPBlockSocket sock;
  sock.SetConnectionTimeout(2000);
  ConnectTo(sock, server);
  EXPECT_FALSE(sock.NonBlockMode());
  EXPECT_EQ(sock.RecvString(2000), "hi");
  EXPECT_EQ(sock.GetRemoteSinIP(), "127.0.0.1");
  EXPECT_EQ(sock.GetRemoteSinPort(), server.Port());
  EXPECT_EQ(sock.GetLocalSinIP(), "127.0.0.1");
  EXPECT_NE(sock.GetLocalSinPort(), 0);
}

TEST(Connect, RaiseExceptThrowsESocketErrorWithCodeAndText) {
  TTCPBlockSocket sock;
  sock.SetRaiseExcept(true);
  try {
    sock.Connect("127.0.0.1", RefusingPort());
    FAIL() << "no exception";
  } catch (const ESocketError& e) {
    EXPECT_STREQ(e.what(), "Netloom TCP/IP Socket error 111: Connection refused");
    EXPECT_EQ(e.ErrorCode(), 111);
    EXPECT_EQ(e.ErrorMessage(), "Connection refused");
  }
  EXPECT_EQ(sock.LastError(), 111); // the state was updated before the throw
}

TEST(Connect, UnresolvableNameReportsItsStagesAndCreatesNoDescriptor) {
  TEvents events; // outlives the socket, whose close is reported too
  TTCPBlockSocket sock;
  RecordStatus(sock, events);
  sock.Connect("no-such-host.invalid", "110");
  EXPECT_EQ(sock.LastError(), 1);
  EXPECT_EQ(sock.LastErrorDesc(), "Host not found");
  EXPECT_EQ(sock.Socket(), -1);
  EXPECT_EQ(events, (TEvents{{HR_ResolvingBegin, "no-such-host.invalid:110"},
                             {HR_ResolvingEnd, ":110"},
                             {HR_Error, "1,Host not found"},
                             {HR_Connect, "no-such-host.invalid:110"}}));
}

TEST(Connect, StatusEventsOfASuccessfulConnect) {
  TScriptServer server([](TScriptConnection& c) { c.Silent(); });
  TEvents events; // outlives the socket, whose close is reported too
  TTCPBlockSocket sock;
  RecordStatus(sock, events);
  int created = 0;
  sock.SetOnCreateSocket([&created](TBlockSocket&) { ++created; });
  ConnectTo(sock, server);
  std::string target = "127.0.0.1:" + server.PortText();
  EXPECT_EQ(events, (TEvents{{HR_ResolvingBegin, target},
                             {HR_ResolvingEnd, target},
                             {HR_SocketCreate, "IPv4"},
                             {HR_Connect, target}}));
  EXPECT_EQ(created, 1);
  sock.SendString("abc");
  EXPECT_EQ(events.back(), (std::pair<THookSocketReason, std::string>{HR_WriteCount, "3"}));
}

TEST(Connect, FamilyFollowsTheAddressAndPreferIP4) {
  std::unique_ptr<TScriptServer> v6;
  try {
    v6 = std::make_unique<TScriptServer>([](TScriptConnection& c) { c.Silent(); }, "::1");
  } catch (const std::exception&) {
    GTEST_SKIP() << "no IPv6 loopback";
  }
  TScriptServer v4([](TScriptConnection& c) { c.Silent(); });
  struct {
    const char* Host;
    bool PreferIP4;
    const TScriptServer* Server;
    const char* Created;
  } cases[] = {{"127.0.0.1", true, &v4, "IPv4"},
               {"::1", true, v6.get(), "IPv6"},
               {"localhost", true, &v4, "IPv4"},
               {"LOCALHOST", false, v6.get(), "IPv6"}};
  for (const auto& tc : cases) {
    TEvents events;
    TTCPBlockSocket sock;
    sock.SetPreferIP4(tc.PreferIP4);
    RecordStatus(sock, events);
    sock.Connect(tc.Host, tc.Server->PortText());
    EXPECT_EQ(sock.LastError(), 0) << tc.Host;
    EXPECT_EQ(Only(events, {HR_SocketCreate}), (TEvents{{HR_SocketCreate, tc.Created}})) << tc.Host;
    EXPECT_EQ(sock.IP6used(), std::string(tc.Created) == "IPv6");
  }
}

TEST(Resolve, PortsFromNumbersAndTheServicesDatabase) {
  TTCPBlockSocket sock;
  EXPECT_EQ(sock.ResolvePort("110"), 110);
  EXPECT_EQ(sock.ResolvePort("pop3"), 110);
  EXPECT_EQ(sock.ResolvePort("http"), 80);
  EXPECT_EQ(sock.ResolvePort("no-such-service"), 0);
  EXPECT_EQ(sock.ResolvePort("0"), 0);
  EXPECT_EQ(sock.ResolvePort(""), 0);
}

TEST(Resolve, ServiceNamePortConnects) {
  // No server on port 110 is needed: the events show the port the name resolved to.
  TEvents events; // outlives the socket, whose close is reported too
  TTCPBlockSocket sock;
  RecordStatus(sock, events);
  sock.SetConnectionTimeout(1000);
  sock.Connect("127.0.0.1", "pop3");
  EXPECT_EQ(Only(events, {HR_ResolvingEnd}), (TEvents{{HR_ResolvingEnd, "127.0.0.1:110"}}));
}

TEST(Resolve, NamesWithoutLookup) {
  TTCPBlockSocket sock;
  TStringList list;
  sock.ResolveNameToIP("localhost", list);
  EXPECT_EQ(list.Text(), "127.0.0.1\n::1\n");
  sock.ResolveNameToIP("192.168.010.001", list);
  EXPECT_EQ(list.Text(), "192.168.10.1\n");
  sock.ResolveNameToIP("host.invalid", list);
  EXPECT_EQ(list.Text(), "0.0.0.0\n");
  EXPECT_EQ(sock.ResolveName("::1"), "::1");
  sock.SetFamily(SF_IP4);
  sock.ResolveNameToIP("localhost", list);
  EXPECT_EQ(list.Text(), "127.0.0.1\n");
}

TEST(Bind, AnyAddressAndPortZeroBeforeConnectDoesNothing) {
  TEvents events; // outlives the socket, whose close is reported too
  TTCPBlockSocket sock;
  RecordStatus(sock, events);
  sock.Bind("0.0.0.0", "0");
  EXPECT_EQ(sock.Socket(), -1);
  EXPECT_EQ(sock.LastError(), 0);
  EXPECT_TRUE(events.empty());
}

TEST(Bind, AConcreteAddressCreatesAndBinds) {
  TEvents events; // outlives the socket, whose close is reported too
  TTCPBlockSocket sock;
  RecordStatus(sock, events);
  sock.Bind("127.0.0.1", "0");
  EXPECT_EQ(sock.LastError(), 0);
  EXPECT_NE(sock.Socket(), -1);
  EXPECT_EQ(sock.GetLocalSinIP(), "127.0.0.1");
  EXPECT_EQ(events.back(), (std::pair<THookSocketReason, std::string>{HR_Bind, "127.0.0.1:0"}));
}

TEST(Options, WaitingOptionsApplyWhenTheDescriptorIsCreatedAndCloseDiscardsThem) {
  TScriptServer server([](TScriptConnection& c) { c.Silent(); }, "127.0.0.1", 2);
  TTCPBlockSocket sock;
  EXPECT_EQ(sock.GetSizeRecvBuffer(), 1024); // no descriptor: the fallback
  sock.SetSizeRecvBuffer(65536);
  sock.SetNonBlockMode(true);
  EXPECT_FALSE(sock.NonBlockMode()); // waits for a descriptor
  sock.Connect("127.0.0.1", server.PortText());
  EXPECT_TRUE(sock.NonBlockMode());
  EXPECT_GE(sock.GetSizeRecvBuffer(), 65536);
  sock.SetNonBlockMode(false);
  sock.CloseSocket();

  sock.SetNonBlockMode(true);
  sock.CloseSocket(); // before any descriptor: the option is discarded
  sock.Connect("127.0.0.1", server.PortText());
  EXPECT_FALSE(sock.NonBlockMode());
}

TEST(Waits, NoDescriptorNeverHangs) {
  TTCPBlockSocket sock;
  EXPECT_FALSE(sock.CanRead(-1));
  EXPECT_EQ(sock.RecvString(-1), "");
  EXPECT_EQ(sock.LastError(), 110);
  EXPECT_EQ(sock.WaitingData(), 0);
}

// --- error texts and address tests --------------------------------------------------------------

TEST(Errors, TableTextsAndFallback) {
  struct {
    int Code;
    const char* Text;
  } cases[] = {{0, ""},
               {-6, "Valid name, no data record of requested type"},
               {-2, "Network subsystem is unusable"},
               {1, "Host not found"},
               {11, "Operation would block"},
               {66, "Too many levels of remote in path"},
               {104, "Connection reset by peer"},
               {109, "Too many references:can't splice"},
               {122, "Disk quota exceeded"},
               {42, "Other Winsock error (42)"},
               {-7, "Other Winsock error (-7)"}};
  for (const auto& tc : cases)
    EXPECT_EQ(TBlockSocket::GetErrorDesc(tc.Code), tc.Text) << tc.Code;
}

TEST(Errors, WouldBlockAndInProgressAreNotReported) {
  TEvents events; // outlives the socket, whose close is reported too
  TTCPBlockSocket sock;
  RecordStatus(sock, events);
  sock.SetRaiseExcept(true);
  for (int code : {11, 115}) {
    errno = code;
    EXPECT_EQ(sock.SockCheck(-1), code);
    EXPECT_NO_THROW(sock.ExceptCheck());
  }
  EXPECT_TRUE(events.empty());
  sock.ResetLastError();
  EXPECT_EQ(sock.LastError(), 0);
  EXPECT_EQ(sock.LastErrorDesc(), "");
}

TEST(AddressText, IPv4AndIPv6Tests) {
  struct {
    const char* Text;
    bool Four, Six;
  } cases[] = {{"127.0.0.1", true, false},
               {"255.255.255.255", true, false},
               {"256.0.0.1", false, false},
               {"1.2.3", false, false},
               {"1.2.3.4.5", false, false},
               {"1..3.4", false, false},
               {"01.002.3.4", true, false},
               {"a.b.c.d", false, false},
               // RFC 4291 section 2.2: the three text forms.
               {"::", false, true},
               {"::1", false, true},
               {"1:2:3:4:5:6:7:8", false, true},
               {"fe80::", false, true},
               {"2001:db8::", false, true},
               {"1:2:3:4:5:6:7::", false, true},
               {"::ffff:192.0.2.1", false, true},
               {"1:2:3:4:5:6:1.2.3.4", false, true},
               {"1:2:3:4:5:6:7:8:9", false, false},
               {"1::2::3", false, false},
               {":::", false, false},
               {":1:2", false, false},
               {"1:2", false, false},
               {"12345::", false, false},
               {"::1.2.3", false, false},
               {"abcd", false, false},
               {"[::1]", false, false},
               {"", false, false},
               // A zone index must be a number here; names are left to the resolver.
               {"fe80::1%2", false, true},
               {"fe80::1%eth0", false, false},
               {"fe80::1%", false, false},
               {"1:2%3", false, false}};
  for (const auto& tc : cases) {
    EXPECT_EQ(IsIP(tc.Text), tc.Four) << tc.Text;
    EXPECT_EQ(IsIP6(tc.Text), tc.Six) << tc.Text;
    // Without a zone the C library's parser agrees on every row.
    const std::string text = tc.Text;
    if (text.find('%') != std::string::npos) continue;
    in6_addr address{};
    EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &address) == 1, tc.Six) << tc.Text;
  }
}

TEST(NetClient, Defaults) {
  TNetClient client;
  EXPECT_EQ(client.TargetHost(), "127.0.0.1");
  EXPECT_EQ(client.TargetPort(), "0");
  EXPECT_EQ(client.IPInterface(), "0.0.0.0");
  EXPECT_EQ(client.Timeout(), 5000);
  EXPECT_EQ(client.UserName(), "");
  EXPECT_EQ(client.Password(), "");
}

} // namespace
} // namespace netloom
