#include "apps/tovrel/receive_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "apps/tovrel/account_state.h"
#include "apps/tovrel/mailbox.h"
#include "apps/tovrel/received_message.h"
#include "net/mime/mime_mess.h"

namespace tovrel {

using netloom::TMimeMess;
using netloom::TPOP3Send;

namespace {

// Every this many messages the run logs out, which makes the server commit the deletions so far
// (RFC 1939 section 6: only the UPDATE state removes messages), and logs in again.
constexpr int kReloginEvery = 100;

// With PIPELINING (RFC 2449 section 6.6), how many RETR requests may be on the way ahead of the
// message in hand: the server sends the next messages while this one is decoded and written.
constexpr int kRetrAhead = 4;

// Lock-free, so that a signal handler may set it.
std::atomic<bool> StopFlag{false};
std::atomic<bool> AbortFlag{false};

// How often a wait of the run's clients looks whether the run is to give up now (AbortFlag):
// well within a second.
constexpr int kAbortCheckMs = 200;
static_assert(std::atomic<bool>::is_always_lock_free);

// Why a login failed, in words a user understands: the server's own -ERR line, the
// certificate's problem, a port where the server speaks no TLS, a refused connection, a time-out.
// The password is never part of it: it is in no reply and no error text.
std::string LoginFailure(TPOP3Send& Pop3, std::string_view Host, std::string_view Port) {
  netloom::TTCPBlockSocket& sock = Pop3.Sock();
  if (sock.LastError() == 0) {
    // The server answered: its -ERR line says why (RFC 1939 section 3), a wrong user name or
    // password as often as not. Only printable bytes of it are shown.
    std::string reply;
    for (char c : Pop3.ResultString())
      reply += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
    if (reply.size() > 200) reply.resize(200);
    return "the server refused the login: " + (reply.empty() ? "no reason given" : reply);
  }
  // Every port is tried with TLS from the first byte: a handshake that fails for another reason
  // than the certificate met, as a rule, a server that greets in plain text (port 110).
  if (sock.LastError() == -2 && netloom::CertificateProblem(sock, Host).empty())
    return netloom::ConnectionFailure(sock, Host, Port) + ": no TLS on this port? tovrel speaks " +
           "TLS from the first byte, on port 995 as a rule";
  return netloom::ConnectionFailure(sock, Host, Port);
}

} // namespace

void RequestStop() {
  StopFlag.store(true, std::memory_order_relaxed);
}

bool StopRequested() {
  return StopFlag.load(std::memory_order_relaxed);
}

void ClearStopRequest() {
  StopFlag.store(false, std::memory_order_relaxed);
  AbortFlag.store(false, std::memory_order_relaxed);
}

void RequestAbort() {
  StopFlag.store(true, std::memory_order_relaxed);
  AbortFlag.store(true, std::memory_order_relaxed);
}

bool AbortRequested() {
  return AbortFlag.load(std::memory_order_relaxed);
}

// One run: the client, the mailbox, the folder and the account's state, and the batch of
// messages handled since the last commit.
class TRun {
public:
  TRun(TReceiveRun& Owner, TMailFolder& Folder, TAccount Account)
      : FOwner(Owner), FFolder(Folder), FState(std::move(Account)) {}

  void Execute(std::string_view pop3host, std::string_view login, std::string_view pass,
               std::string_view portNo);

private:
  void Status(std::string_view Line) {
    if (FOwner.FTest) FOwner.FMemo.Add(Line);
  }
  void Point(TRunPoint Point) {
    if (FOwner.FOnPoint) FOwner.FOnPoint(Point);
  }
  void ReportBytes(netloom::TBlockSocket& Sock) {
    if (FProgressMessage == 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - FProgressAt < std::chrono::milliseconds(100)) return;
    FProgressAt = now;
    const int64_t received = std::min(Sock.RecvCounter() - FProgressBase, FProgressSize);
    FOwner.FOnProgress(FProgressMessage, FMailbox.Count(), received, FProgressSize);
  }

  // What runs cut off left: the staged files their records name get their names, every other
  // scratch file goes.
  void Recover();
  // The account's state at the first login: recorded messages are deleted unfetched.
  bool LoadState();
  // Handles the message that was Index-th at the first login. False when the run must stop.
  bool Receive(int Index);
  // Makes the batch durable and records it: the log and the staged files written out, the
  // batch's ids recorded, then the files given their names. False when that failed: then
  // nothing of the batch is kept, and the session must end without QUIT.
  bool Commit();
  // Ends the session: Commit, then QUIT; Answered tells whether QUIT was answered. False when
  // the commit failed (the connection is then dropped without QUIT, and nothing may be deleted
  // any more). With OpenNext, the next session's connection is opened while the server carries
  // out the QUIT, when it pipelines.
  bool Quit(bool& Answered, bool OpenNext = false);
  // A new session after a planned logout or a broken connection: on the connection Quit opened,
  // or on a new one.
  bool Relogin();
  // A client for the account, as every session of the run has it.
  std::unique_ptr<TPOP3Send> NewClient();
  void DropSession();
  // Whether the message is to be fetched in this session.
  bool Fetchable(const TMailboxEntry& Entry) const {
    return !Entry.Handled && !Entry.Gone && Entry.Number != 0 &&
           Entry.Size <= FPop3->MaxMessageSize();
  }
  // Sends RETR ahead for the messages from Index on that this session fetches, keeping at most
  // kRetrAhead on the way; nothing when the server does not pipeline.
  void FetchAhead(int Index);
  // DELE for every handled message still on the server, each "delete message" as answered.
  void DeleteHandled();

  TReceiveRun& FOwner;
  TMailFolder& FFolder;
  TAccountState FState;
  std::string FHost, FUser, FPassword, FPort;
  std::unique_ptr<TPOP3Send> FPop3;
  // The next session's connection, opened during the last QUIT.
  std::unique_ptr<TPOP3Send> FNext;
  TMailbox FMailbox;
  std::unique_ptr<TMimeMess> FMimeMsg = std::make_unique<TMimeMess>();
  // Handled since the last commit: their files, and the ids (with sizes) to record.
  std::vector<TStagedFile> FBatch;
  std::vector<std::pair<std::string, int64_t>> FBatchUids;
  bool FStateChanged = false;
  // A commit failed: nothing more may be deleted.
  bool FBroken = false;
  // The first message whose RETR has not been sent ahead.
  int FAheadTo = 0;
  // The messages whose deletion the memo has shown.
  std::set<const TMailboxEntry*> FShownDeleted;
  // The message in hand for the progress (0: none), its listed size, the socket's byte count
  // when it was requested, and when progress was last told.
  int FProgressMessage = 0;
  int64_t FProgressSize = 0;
  int64_t FProgressBase = 0;
  std::chrono::steady_clock::time_point FProgressAt;
};

void TRun::FetchAhead(int Index) {
  if (!FPop3->CanPipeline()) return;
  const std::deque<std::string>& ahead = FPop3->Ahead();
  if (ahead.empty()) FAheadTo = Index;
  int retrieving =
      static_cast<int>(std::count_if(ahead.begin(), ahead.end(), [](const std::string& Command) {
        return Command.starts_with("RETR ");
      }));
  // Never past the session's end: the logout after every kReloginEvery messages would have to
  // read, and drop, the messages requested beyond it.
  const int sessionEnd = std::min(FMailbox.Count(), (Index / kReloginEvery + 1) * kReloginEvery);
  for (int i = std::max(FAheadTo, Index); i < sessionEnd && retrieving < kRetrAhead; ++i) {
    if (Fetchable(FMailbox[i])) {
      if (!FPop3->SendAhead("RETR " + std::to_string(FMailbox[i].Number))) return;
      ++retrieving;
    }
    FAheadTo = i + 1;
  }
}

void TRun::DeleteHandled() {
  FMailbox.DeleteHandled(*FPop3, [this](const TMailboxEntry& Entry) {
    Point(RP_Deleted);
    // A message deleted again after a QUIT that went unanswered is not shown twice.
    if (FShownDeleted.insert(&Entry).second) Status("delete message");
  });
}

void TRun::Recover() {
  std::set<std::string> keep;
  int installed = 0;
  for (const std::string& name : FFolder.Names(TAccountState::kPrefix)) {
    TAccountState state;
    if (!state.LoadFile(FFolder, name) || state.Pending().empty()) continue;
    std::vector<TStagedFile> left;
    for (const TStagedFile& file : state.Pending()) {
      std::string given;
      if (!FFolder.Install(file, given)) {
        left.push_back(file);
        keep.insert(file.Scratch);
      } else if (!given.empty()) {
        ++installed;
      }
    }
    FFolder.SyncNames();
    state.Pending() = std::move(left);
    state.Save(FFolder);
  }
  FFolder.RemoveStrays(keep);
  if (installed > 0)
    Status(std::to_string(installed) + " files of a run that was cut off were put in place");
}

bool TRun::LoadState() {
  if (!FState.Load(FFolder)) {
    Status("the state file cannot be read (" + FFolder.Error() + "); nothing is deleted");
    return false;
  }
  if (!FMailbox.HasUids()) {
    if (FMailbox.Count() > 0)
      Status("the server gives no unique ids (UIDL): a run that is cut off may save a message "
             "again");
    return true;
  }
  // Records of messages no longer listed (deleted for good), and of ids now given to another
  // message, are forgotten.
  std::map<std::string, int64_t> listed;
  for (int i = 0; i < FMailbox.Count(); ++i)
    listed.emplace(FMailbox[i].Uid, FMailbox[i].Size);
  std::map<std::string, int64_t>& done = FState.Done();
  for (auto record = done.begin(); record != done.end();) {
    const auto message = listed.find(record->first);
    if (message != listed.end() && message->second == record->second) {
      ++record;
    } else {
      record = done.erase(record);
      FStateChanged = true;
    }
  }
  // A message recorded by an earlier run is on disk already: it goes without being fetched.
  int recorded = 0;
  for (int i = 0; i < FMailbox.Count(); ++i)
    if (done.count(FMailbox[i].Uid)) FMailbox[i].Handled = true, ++recorded;
  if (recorded > 0) {
    const int deleted = FMailbox.DeleteHandled(*FPop3, {});
    Status(std::to_string(deleted) + " messages received before were deleted without fetching " +
           "them again");
  }
  return true;
}

bool TRun::Receive(int Index) {
  TMailboxEntry& entry = FMailbox[Index];
  const int n = Index + 1;
  if (entry.Handled) return true; // received by an earlier run
  Status("get " + std::to_string(n) + " message");
  if (entry.Gone || entry.Number == 0) return true; // removed meanwhile by another client
  if (!Fetchable(entry)) {
    Status("message " + std::to_string(n) + " is too large (" + std::to_string(entry.Size) +
           " bytes); left on the server");
    return true;
  }
  FetchAhead(Index);
  FProgressMessage = n;
  FProgressSize = entry.Size;
  FProgressBase = FPop3->Sock().RecvCounter();
  FProgressAt = std::chrono::steady_clock::now();
  if (FOwner.FOnProgress) FOwner.FOnProgress(n, FMailbox.Count(), 0, entry.Size);
  const bool retrieved = FPop3->Retr(entry.Number);
  FProgressMessage = 0;
  if (!retrieved) {
    const bool broken = FPop3->Sock().Socket() == -1 || FPop3->Sock().LastError() != 0;
    Status("message " + std::to_string(n) + " could not be retrieved; left on the server");
    // A broken connection loses its deletions (no QUIT): a new session deletes again what this
    // one handled, and the run goes on with the next message.
    if (!broken) return true;
    DropSession();
    // A stopped run logs in no more: what it kept is recorded at its end, and the next run
    // deletes that without fetching it again.
    if (StopRequested()) {
      Status("the run was stopped; the rest is left on the server");
      return false;
    }
    return Relogin();
  }
  Point(RP_Retrieved);
  FMimeMsg->Clear();
  FMimeMsg->Lines() = std::move(FPop3->FullResult());
  FPop3->FullResult().Clear();
  TReceivedMessage received = ReceiveMessage(*FMimeMsg, FFolder, [this] { Point(RP_Staged); });
  Status(received.From);
  Status(received.Subject);
  // The text entry is written whether the status lines are on or not.
  FOwner.FMemo.Add(received.Text);
  received.Text = std::string();
  if (!received.Saved) {
    // A message that cannot be kept whole stays on the server, where the next run finds it.
    Status("message " + std::to_string(n) + " could not be saved (" + received.Error +
           "); left on the server");
    return true;
  }
  for (TStagedFile& file : received.Files)
    FBatch.push_back(std::move(file));
  if (FMailbox.HasUids()) FBatchUids.emplace_back(entry.Uid, entry.Size);
  // Deleted at the session's end, once it is on disk and recorded.
  entry.Handled = true;
  if (n % kReloginEvery != 0) return true;
  bool answered = false;
  if (!Quit(answered, true)) return false;
  // Without unique ids an unanswered QUIT leaves the run in doubt which messages are left.
  if (!answered && !FMailbox.HasUids()) {
    Status("the server did not confirm its deletions; the rest is left on the server");
    return false;
  }
  return Relogin();
}

bool TRun::Commit() {
  if (FBroken) return false;
  std::string log;
  bool done = !FOwner.FTest || FFolder.StageLog(FOwner.FMemo.Text(), log);
  done = done && FFolder.Sync();
  if (done) Point(RP_Synced);
  done = done && (!FOwner.FTest || FFolder.InstallLog(log));
  if (done && (!FBatch.empty() || !FBatchUids.empty() || FStateChanged)) {
    TAccountState next = FState;
    for (const auto& [uid, size] : FBatchUids)
      next.Done()[uid] = size;
    for (const TStagedFile& file : FBatch)
      next.Pending().push_back(file);
    done = next.Save(FFolder);
    if (done) {
      // From here on the staged files are the record's: whatever happens next, the next run
      // gives them their names.
      FState = std::move(next);
      FStateChanged = false;
      FBatch.clear();
      FBatchUids.clear();
      Point(RP_Recorded);
      std::vector<TStagedFile> left;
      for (const TStagedFile& file : FState.Pending()) {
        std::string given;
        if (!FFolder.Install(file, given)) {
          // Durable under its scratch name and recorded: the next run gives it its name.
          Status("a file could not be given its name (" + FFolder.Error() +
                 "); the next run does so");
          left.push_back(file);
        }
      }
      FFolder.SyncNames();
      FState.Pending() = std::move(left);
      Point(RP_Installed);
    }
  }
  if (!done) {
    if (!log.empty()) FFolder.Discard({TStagedFile::SF_Part, log, {}});
    for (const TStagedFile& file : FBatch)
      FFolder.Discard(file);
    FBatch.clear();
    FBatchUids.clear();
    Status(FFolder.Error() + "; nothing of this session is deleted on the server");
    FBroken = true;
  }
  return done;
}

bool TRun::Quit(bool& Answered, bool OpenNext) {
  Answered = false;
  // While the batch is written out and the server removes what it deleted, the next session's
  // connection is opened on a thread of its own, up to the credentials: until it names the user
  // it holds no lock on the maildrop (RFC 1939 section 4). When that fails, the next session
  // logs in afresh.
  std::unique_ptr<TPOP3Send> next = OpenNext ? NewClient() : nullptr;
  bool opened = false;
  std::jthread opener;
  if (next) opener = std::jthread([&next, &opened] { opened = next->Open(); });
  if (!Commit()) {
    DropSession();
    return false;
  }
  // The deletions go out only now that what they delete is on disk and recorded: together,
  // when the server pipelines. RFC 1939 section 6: they take effect at QUIT.
  DeleteHandled();
  Point(RP_BeforeQuit);
  Answered = FPop3->Logout();
  Point(RP_AfterQuit);
  FMailbox.EndSession(Answered);
  if (opener.joinable()) opener.join();
  if (opened) FNext = std::move(next);
  return true;
}

std::unique_ptr<TPOP3Send> TRun::NewClient() {
  auto pop3 = std::make_unique<TPOP3Send>();
  pop3->SetTargetHost(FHost);
  pop3->SetUserName(FUser);
  pop3->SetPassword(FPassword);
  // TLS from the first byte, whatever the port (RFC 8314 section 3.3); never STLS.
  pop3->SetFullSSL(true);
  pop3->SetAutoTLS(false);
  // TLS 1.2 or newer: a server that speaks only TLS 1.3 is reached, nothing older is agreed on.
  pop3->Sock().SSL().SetSSLType(netloom::LT_all);
  pop3->Sock().SSL().SetMinVersion(netloom::LT_TLSv1_2);
  if (!FPort.empty()) pop3->SetTargetPort(FPort);
  // The bytes of the message in hand as they arrive (RETR ahead of it included, up to its size).
  if (FOwner.FOnProgress)
    pop3->Sock().SetOnStatus(
        [this](netloom::TBlockSocket& Sock, netloom::THookSocketReason Reason, const std::string&) {
          if (Reason == netloom::HR_ReadCount) ReportBytes(Sock);
        });
  // A wait looks between its slices whether the run is to give up (RequestAbort): the socket
  // then stops itself, on its own thread, and the call fails; the client closes the connection,
  // so its reply stream cannot fall out of step.
  pop3->Sock().SetHeartbeatRate(kAbortCheckMs);
  pop3->Sock().SetOnHeartbeat([](netloom::TBlockSocket& Sock) {
    if (AbortRequested()) Sock.SetStopFlag(true);
  });
  if (FOwner.FOnClientCreated) FOwner.FOnClientCreated(*pop3);
  return pop3;
}

void TRun::DropSession() {
  // Without QUIT the server removes nothing (RFC 1939 section 6).
  FPop3->Sock().CloseSocket();
  FMailbox.EndSession(false);
}

bool TRun::Relogin() {
  bool loggedIn = false;
  if (FNext) {
    FPop3 = std::move(FNext);
    loggedIn = FPop3->Authenticate();
  } else {
    loggedIn = FPop3->Login();
  }
  if (!loggedIn) {
    Status("login failed; the rest is left on the server");
    return false;
  }
  FPop3->Stat();
  Status(std::to_string(FPop3->StatCount()) + " message");
  if (!FMailbox.Renumber(*FPop3)) {
    Status("the mailbox changed under the run; the rest is left on the server");
    return false;
  }
  // What an earlier session of this run handled and could not delete goes at this session's end.
  return true;
}

void TRun::Execute(std::string_view pop3host, std::string_view login, std::string_view pass,
                   std::string_view portNo) {
  // The folder first: a second run on the same folder must neither log in nor touch the log.
  if (!FFolder.Open()) {
    if (FFolder.Busy())
      Status("another copy of tovrel is receiving into " + FFolder.Path() + "; no login");
    else
      Status(FFolder.Error() + "; no login");
    return;
  }
  try {
    Recover();
    FHost = pop3host;
    FUser = login;
    FPassword = pass;
    FPort = portNo;
    FPop3 = NewClient();
    // The password is never written.
    Status("Try to login " + std::string(pop3host) + " " + std::string(login) + " " +
           std::string(portNo));

    if (!FPop3->Login()) {
      Status(LoginFailure(*FPop3, pop3host, portNo));
    } else {
      Status("Login OK !");
      FMailbox.Take(*FPop3);
      Status(std::to_string(FPop3->StatCount()) + " message");
      bool going = LoadState();
      for (int i = 0; i < FMailbox.Count() && going; ++i) {
        if (FOwner.FOnIdle) FOwner.FOnIdle();
        if (StopRequested()) {
          Status("the run was stopped; the rest is left on the server");
          break;
        }
        going = Receive(i);
      }
      bool answered = false;
      // QUIT without an answer: one more session deletes what was handled, which the unique
      // ids tell apart from what the server did remove.
      if (Quit(answered) && !answered && FMailbox.HandledLeft() && FMailbox.HasUids() &&
          FPop3->Login() && FMailbox.Renumber(*FPop3)) {
        Quit(answered);
      }
      Status("logout");
    }
  } catch (const std::exception&) {
    // The connection goes without QUIT, so the server keeps every message of this session;
    // their staged files go with it.
    for (const TStagedFile& file : FBatch)
      FFolder.Discard(file);
    FBatch.clear();
    Status("no login");
  }
  if (FOwner.FTest && !FFolder.WriteLog(FOwner.FMemo.Text()))
    Status("the log could not be written (" + FFolder.Error() + ")");
}

TReceiveRun::TReceiveRun(ui::TLines& Memo, std::string TempFolder)
    : FMemo(Memo), FTempFolder(std::move(TempFolder)) {}

void TReceiveRun::GetEmail(std::string_view pop3host, std::string_view login, std::string_view pass,
                           std::string_view portNo) {
  TMailFolder folder(FTempFolder);
  TRun run(*this, folder, TAccount{std::string(pop3host), std::string(portNo), std::string(login)});
  run.Execute(pop3host, login, pass, portNo);
}

} // namespace tovrel
