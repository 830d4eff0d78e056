// RFC 1939 (POP3), RFC 2449 (CAPA), RFC 2595 section 4 (STLS), RFC 1321 (the APOP digest).
#include "net/pop3/pop3_send.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <set>
#include <string>
#include <utility>

#include "net/base/stream.h"
#include "net/base/text_util.h"
#include "net/codec/digest.h"

namespace netloom {
namespace {

// --- the line protocol under every command ------------------------------------------------------

// RFC 1939 section 3: a reply begins with a status indicator. The client knows two; any other
// line counts as negative.
struct TStatusIndicator {
  std::string_view Prefix;
  int Code;
};
constexpr TStatusIndicator kStatusIndicators[] = {{"+OK", 1}, {"-ERR", 0}};

int StatusCode(std::string_view Line) {
  for (const TStatusIndicator& indicator : kStatusIndicators)
    if (Line.starts_with(indicator.Prefix)) return indicator.Code;
  return 0;
}

// RFC 1939 section 3: commands end with CR LF.
void SendCommand(TTCPBlockSocket& Sock, std::string_view Command) {
  std::string line;
  line.reserve(Command.size() + 2);
  line.append(Command).append("\r\n");
  Sock.SendString(line);
}

// What keeping one line costs beside its bytes: a ceiling that counted bytes alone would let a
// flood of empty lines grow the line list without bound.
constexpr int64_t kLineCost = 32;

// Reads the data lines of a multi-line reply up to its terminating "." line, handing each one,
// dot-unstuffed, to `Sink`. Stops early at a transport failure (the socket's LastError tells),
// and with 105 before the lines would cost more than Ceiling.
template <class TSink>
void ReadDotBlock(TTCPBlockSocket& Sock, int Timeout, int64_t Ceiling, TSink&& Sink) {
  int64_t used = 0;
  for (;;) {
    // RFC 1939 section 3: lines end with CR LF. A lone CR inside a line is data: were it read as a
    // line end, a message holding CR "." CR LF would end the block early and the rest of the
    // message would be read as the replies to the next commands. The terminating line itself
    // is always let through, so that a reply of exactly the ceiling still ends in step.
    const int64_t room = std::max<int64_t>(Ceiling - used - kLineCost, 3);
    std::string line = Sock.RecvDataLine(Timeout, static_cast<size_t>(room));
    if (Sock.LastError() != 0) return;
    // RFC 1939 section 3: the block ends with a line holding a single "."; any other line that
    // begins with "." was byte-stuffed by the server and loses that first ".".
    if (line == ".") return;
    used += static_cast<int64_t>(line.size()) + kLineCost;
    if (used > Ceiling) {
      Sock.AbortWithError(ENOBUFS);
      return;
    }
    if (!line.empty() && line.front() == '.') line.erase(0, 1);
    Sink(std::move(line));
  }
}

// --- reply fields --------------------------------------------------------------------------------

// The text read as a decimal number with an optional sign; 0 when it is anything else; a number
// beyond 32 bits saturates, so that a mailbox past 2 GiB shows as large, not as empty.
int32_t DecimalOrZero(std::string_view Text) {
  if (!Text.empty() && Text.front() == '+') Text.remove_prefix(1);
  if (Text.empty() || Text.front() == '+') return 0;
  const bool negative = Text.front() == '-';
  int64_t value = 0;
  auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
  if (end != Text.data() + Text.size()) return 0;
  if (error == std::errc::result_out_of_range) return negative ? INT32_MIN : INT32_MAX;
  if (error != std::errc()) return 0;
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// The text after the first blank; empty when there is none.
std::string_view AfterBlank(std::string_view Text) {
  size_t blank = Text.find(' ');
  return blank == std::string_view::npos ? std::string_view() : Text.substr(blank + 1);
}

// The second blank-separated field of "<n> <size> ..." (the whole text when it has no blank, as
// the listing lines of RFC 1939 section 5 LIST always have one).
int32_t ListedSize(std::string_view Line) {
  return DecimalOrZero(SeparateLeft(SeparateRight(Line, " "), " "));
}

// A message number of a listing: a positive decimal number below 2^31 (RFC 1939 section 5), or
// 0 when the text is anything else.
int32_t MessageNumber(std::string_view Text) {
  int32_t value = 0;
  if (Text.empty() || Text.front() < '0' || Text.front() > '9') return 0;
  auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
  if (error != std::errc() || end != Text.data() + Text.size()) return 0;
  return value;
}

// A listing line's two fields, "<number> <value>", split at the first run of blanks; false when
// the line has no second field.
bool SplitListingLine(std::string_view Line, std::string_view& Number, std::string_view& Value) {
  const size_t blank = Line.find(' ');
  if (blank == std::string_view::npos) return false;
  Number = Line.substr(0, blank);
  Value = Line.substr(blank + 1);
  while (!Value.empty() && Value.front() == ' ')
    Value.remove_prefix(1);
  while (!Value.empty() && Value.back() == ' ')
    Value.remove_suffix(1);
  return !Value.empty();
}

} // namespace

// --- construction ----------------------------------------------------------------------------

TPOP3Send::TPOP3Send() : FSock(std::make_unique<TTCPBlockSocket>()) {
  FSock->SetOwner(this);
  // Servers end lines with CR LF, but a status line ended by LF, CR or LF CR is read as well.
  FSock->SetConvertLineEnd(true);
  // A status line (and a TLS handshake) ends within Timeout however the server doles it out;
  // the data of a multi-line reply may take longer while it flows at all.
  FSock->SetInterPacketTimeout(false);
  FSock->SetLowSpeedLimit(1024);
  SetTimeout(60000);
  // RFC 1939 section 3: the POP3 service listens on TCP port 110.
  SetTargetPort("110");
}

TPOP3Send::~TPOP3Send() = default;

// --- replies ---------------------------------------------------------------------------------

int TPOP3Send::ReadResult(bool Full) {
  return ReadReply(Full, FMaxMessageSize);
}

int TPOP3Send::ReadReply(bool Full, int64_t Ceiling) {
  int result = 0;
  FFullResult.Clear();
  FResultString = FSock->RecvString(Timeout());
  result = StatusCode(FResultString);
  if (result == 1) {
    if (Full)
      ReadDotBlock(*FSock, Timeout(), Ceiling,
                   [this](std::string Line) { FFullResult.Add(std::move(Line)); });
    else
      FFullResult.Add(SeparateRight(FResultString, " "));
  }
  if (FSock->LastError() != 0) {
    result = 0;
    Abandon();
  }
  FResultCode = result;
  return result;
}

void TPOP3Send::Abandon() {
  // A reply cut off (or a status line that came too late) leaves the rest on the wire, to be
  // read as the answers to later commands. Closing keeps the socket's error and makes those
  // commands fail instead.
  if (FSock->Socket() != -1) FSock->CloseSocket();
  FSock->SetLineBuffer("");
  FAhead.clear();
  FAheadBytes = 0;
}

bool TPOP3Send::Dispatch(std::string_view Command) {
  // Replies come in the order of their commands: the replies to those ahead of this one are
  // read (and dropped) first, or one of theirs would be taken for this command's. A command
  // that went out ahead is not sent again.
  const bool ahead = std::find(FAhead.begin(), FAhead.end(), Command) != FAhead.end();
  while (!FAhead.empty() && FAhead.front() != Command) {
    // A reply that failed half-way closed the connection and emptied the queue.
    if (!ReadAhead() && FSock->Socket() == -1) return false;
  }
  if (ahead) {
    FAheadBytes -= FAhead.front().size() + 2;
    FAhead.pop_front();
    return true;
  }
  SendCommand(*FSock, Command);
  return FSock->LastError() == 0;
}

bool TPOP3Send::Command(std::string_view Command, bool MultiLine, int64_t Ceiling) {
  if (!Dispatch(Command)) {
    // The command never reached the server: no reply of its to read.
    FFullResult.Clear();
    FResultString.clear();
    FResultCode = 0;
    Abandon();
    return false;
  }
  return ReadReply(MultiLine, Ceiling) == 1;
}

bool TPOP3Send::CustomCommand(std::string_view Command, bool MultiLine) {
  return this->Command(Command, MultiLine, FMaxMessageSize);
}

// --- connection and login ----------------------------------------------------------------------

bool TPOP3Send::StartSocketTLS() {
  // The server name goes out in the handshake and the certificate is checked against it.
  if (FSock->SSL().SNIHost().empty()) FSock->SSL().SetSNIHost(TargetHost());
  TConnectTimeoutScope bound(*FSock, Timeout());
  FSock->SSLDoConnect();
  // A failed handshake leaves the connection in no state to carry anything.
  if (FSock->LastError() != 0) Abandon();
  return FSock->LastError() == 0;
}

bool TPOP3Send::Connect() {
  FStatCount = 0;
  FStatSize = 0;
  FUTF8Mode = false;
  FSock->CloseSocket();
  FSock->SetLineBuffer("");
  FAhead.clear();
  FAheadBytes = 0;
  FSock->Bind(IPInterface(), "0");
  if (FSock->LastError() == 0) {
    TConnectTimeoutScope bound(*FSock, Timeout());
    FSock->Connect(TargetHost(), TargetPort());
  }
  if (FSock->LastError() == 0 && FFullSSL) StartSocketTLS();
  return FSock->LastError() == 0;
}

bool TPOP3Send::Login() {
  const bool result = TryOpen() && TryAuthenticate();
  // Whatever its last step was answered, a login that failed leaves ResultCode 0.
  if (!result) FResultCode = 0;
  return result;
}

bool TPOP3Send::Open() {
  const bool result = TryOpen();
  if (!result) FResultCode = 0;
  return result;
}

bool TPOP3Send::Authenticate() {
  const bool result = FSock->Socket() != -1 && TryAuthenticate();
  if (!result) FResultCode = 0;
  return result;
}

bool TPOP3Send::TryOpen() {
  FTimeStamp.clear();
  FSwitched = false;
  if (!Connect()) return false;
  if (ReadResult(false) != 1) return false;

  // RFC 1939 section 7: a server that offers APOP puts a time stamp "<...>" in its greeting.
  const std::string afterOpen = SeparateRight(FResultString, "<");
  if (afterOpen != FResultString) {
    std::string stamp = Trim(SeparateLeft(afterOpen, ">"));
    if (stamp != afterOpen) FTimeStamp = "<" + stamp + ">";
  }
  return SecureSession(false, FSwitched) && EnableUTF8();
}

bool TPOP3Send::TryAuthenticate() {
  bool result = false;
  if (!FTimeStamp.empty() && FAuthType != POP3AuthLogin) {
    result = AuthApop();
    if (!result) {
      // Servers commonly drop the connection after a failed authentication: USER/PASS goes over
      // a new one.
      if (!Connect()) return false;
      if (ReadResult(false) != 1) return false;
      if (!SecureSession(true, FSwitched) || !EnableUTF8()) return false;
    }
  }
  if (!result && FAuthType != POP3AuthAPOP) result = AuthLogin();
  return result;
}

bool TPOP3Send::SecureSession(bool Again, bool& Switched) {
  const bool secured = FSock->SSL().SSLEnabled(); // implicit TLS (FullSSL)
  // Credentials never travel in the clear over a connection that was to be encrypted: a second
  // connection must be switched as the first one was, also when it no longer offers STLS.
  const bool mustSwitch = !secured && ((Again && Switched) || FRequireTLS);
  // A second connection with nothing to switch goes straight on to USER/PASS.
  if (Again && !mustSwitch) return true;
  // RFC 2595 section 4: a server that offers STLS lists it in its capabilities. A refused CAPA
  // is no obstacle; a broken connection is.
  const bool capa = Capability();
  if (!capa && FSock->LastError() != 0) return false;
  const bool listed = capa && !FindCap("STLS").empty();
  if (secured) return true;
  if (!listed) {
    if (FRequireTLS) return RefuseWithoutTLS("the server does not offer STLS");
    return !mustSwitch;
  }
  if (!mustSwitch && !FAutoTLS) return true;
  if (!StartTLS()) {
    if (!FRequireTLS) return false;
    return RefuseWithoutTLS(FResultCode == 1 ? "the TLS handshake failed: " + FSock->LastErrorDesc()
                                             : "the server refused STLS: " + FResultString);
  }
  Switched = true;
  // RFC 2595 section 4: the capabilities learned before STLS are discarded and asked for again.
  Capability();
  return true;
}

bool TPOP3Send::EnableUTF8() {
  // RFC 6856 section 2: UTF8 is valid in the AUTHORIZATION state and must not be followed by
  // STLS, so it goes after any switch to TLS and before the credentials (which may then be UTF-8
  // as well). The capability is "UTF8", optionally followed by "USER".
  if (!FAutoUTF8 || !Lists("UTF8")) return true;
  FUTF8Mode = CustomCommand("UTF8", false);
  return FSock->LastError() == 0;
}

bool TPOP3Send::RefuseWithoutTLS(const std::string& Reason) {
  FResultString = "TLS required: " + Reason;
  FResultCode = 0;
  if (FSock->Socket() != -1) FSock->CloseSocket();
  return false;
}

bool TPOP3Send::AuthLogin() {
  // RFC 1939 section 7: PASS is only given after USER was accepted.
  if (!CustomCommand("USER " + UserName(), false)) return false;
  return CustomCommand("PASS " + Password(), false);
}

bool TPOP3Send::AuthApop() {
  // RFC 1939 section 7: the digest is MD5(time stamp + shared secret) in lower-case hex.
  const std::string digest = StrToHex(MD5(FTimeStamp + Password()));
  return CustomCommand("APOP " + UserName() + " " + digest, false);
}

bool TPOP3Send::Logout() {
  const bool result = CustomCommand("QUIT", false);
  FSock->CloseSocket();
  return result;
}

// --- commands --------------------------------------------------------------------------------

bool TPOP3Send::Reset() {
  return CustomCommand("RSET", false);
}

bool TPOP3Send::NoOp() {
  return CustomCommand("NOOP", false);
}

bool TPOP3Send::Stat() {
  if (!CustomCommand("STAT", false)) return false;
  // RFC 1939 section 5: "+OK nn mm", the message count and the mailbox size in octets.
  const std::string text = SeparateRight(FResultString, "+OK ");
  FStatCount = DecimalOrZero(Trim(SeparateLeft(text, " ")));
  FStatSize = DecimalOrZero(Trim(AfterBlank(text)));
  return true;
}

bool TPOP3Send::List(int32_t Value) {
  const bool result = Value == 0 ? Command("LIST", true, FMaxListingSize)
                                 : Command("LIST " + std::to_string(Value), false, FMaxListingSize);
  FListSize = 0;
  if (!result) return false;
  // RFC 1939 section 5: "+OK n size" for one message; a "n size" line per message otherwise.
  if (Value != 0) {
    FListSize = ListedSize(SeparateRight(FResultString, "+OK "));
  } else {
    // A mailbox past 2 GiB is summed in 64 bits and shown as the largest size the field holds.
    int64_t total = 0;
    for (const std::string& line : FFullResult)
      total += ListedSize(line);
    FListSize = static_cast<int32_t>(std::clamp<int64_t>(total, INT32_MIN, INT32_MAX));
  }
  return true;
}

bool TPOP3Send::Retr(int32_t Value) {
  return CustomCommand("RETR " + std::to_string(Value), true);
}

bool TPOP3Send::RetrStream(int32_t Value, TStream& Stream) {
  FFullResult.Clear();
  Stream.SetSize(0);
  Stream.SetPosition(0);
  FResultString.clear();
  if (Dispatch("RETR " + std::to_string(Value))) FResultString = FSock->RecvString(Timeout());
  const bool result = FSock->LastError() == 0 && StatusCode(FResultString) == 1;
  if (result) {
    // Lines are gathered into pieces of about 64 KiB so that the stream sees few large writes.
    constexpr size_t kPiece = 64 * 1024;
    std::string piece;
    piece.reserve(kPiece + 1024);
    ReadDotBlock(*FSock, Timeout(), FMaxMessageSize, [&](std::string Line) {
      piece.append(Line).append("\r\n");
      if (piece.size() >= kPiece) {
        Stream.Write(piece.data(), static_cast<int64_t>(piece.size()));
        piece.clear();
      }
    });
    if (!piece.empty()) Stream.Write(piece.data(), static_cast<int64_t>(piece.size()));
  }
  // A transport failure inside the message does not turn a positive reply into a failure here;
  // the caller sees it in the socket's LastError. The connection goes with it.
  if (FSock->LastError() != 0) Abandon();
  FResultCode = result ? 1 : 0;
  return result;
}

bool TPOP3Send::Dele(int32_t Value) {
  return CustomCommand("DELE " + std::to_string(Value), false);
}

bool TPOP3Send::Top(int32_t Value, int32_t Maxlines) {
  return CustomCommand("TOP " + std::to_string(Value) + " " + std::to_string(Maxlines), true);
}

bool TPOP3Send::Uidl(int32_t Value) {
  return Value == 0 ? Command("UIDL", true, FMaxListingSize)
                    : Command("UIDL " + std::to_string(Value), false, FMaxListingSize);
}

// --- listings ----------------------------------------------------------------------------------

std::map<int32_t, int64_t> TPOP3Send::ParseListSizes(const TStringList& Lines) {
  std::map<int32_t, int64_t> sizes;
  for (const std::string& line : Lines) {
    std::string_view number, size;
    if (!SplitListingLine(line, number, size)) continue;
    // RFC 1939 section 5: a server may add information after the size; only the size counts.
    size = size.substr(0, size.find(' '));
    int64_t octets = 0;
    const auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), octets);
    const int32_t n = MessageNumber(number);
    if (n == 0 || error != std::errc() || end != size.data() + size.size() || size.front() == '-')
      continue;
    sizes.emplace(n, octets);
  }
  return sizes;
}

std::map<int32_t, std::string> TPOP3Send::ParseUniqueIds(const TStringList& Lines) {
  std::map<int32_t, std::string> ids;
  std::set<std::string_view> seen;
  for (const std::string& line : Lines) {
    std::string_view number, id;
    // RFC 1939 section 7: "unique-id ::= 1*70 (0x21 - 0x7E)", and it tells one message from
    // every other in the maildrop: an id that breaks the rule, or repeats, tells nothing.
    if (!SplitListingLine(line, number, id)) return {};
    const int32_t n = MessageNumber(number);
    const bool printable = std::all_of(id.begin(), id.end(), [](char c) {
      return static_cast<unsigned char>(c) >= 0x21 && static_cast<unsigned char>(c) <= 0x7E;
    });
    if (n == 0 || id.size() > 70 || !printable || !seen.insert(id).second) return {};
    if (!ids.emplace(n, std::string(id)).second) return {};
  }
  return ids;
}

// --- pipelining ----------------------------------------------------------------------------------

bool TPOP3Send::CanPipeline() const {
  // RFC 2449 section 6.6: only a server that lists PIPELINING takes commands before it answered
  // the earlier ones.
  return Lists("PIPELINING");
}

bool TPOP3Send::SendAhead(std::string_view Command) {
  if (FSock->Socket() == -1 || !CanPipeline() || FAheadBytes + Command.size() + 2 > kMaxAhead)
    return false;
  SendCommand(*FSock, Command);
  if (FSock->LastError() != 0) {
    Abandon();
    return false;
  }
  FAhead.emplace_back(Command);
  FAheadBytes += Command.size() + 2;
  return true;
}

bool TPOP3Send::ReadAhead() {
  if (FAhead.empty()) return false;
  const std::string command = std::move(FAhead.front());
  FAheadBytes -= command.size() + 2;
  FAhead.pop_front();
  // RFC 1939 sections 5 and 7, RFC 2449 section 5: which replies are multi-line.
  const std::string_view verb = std::string_view(command).substr(0, command.find(' '));
  const bool argument = command.find(' ') != std::string::npos;
  const bool listing = SameText(verb, "LIST") || SameText(verb, "UIDL") || SameText(verb, "CAPA");
  const bool multiLine = SameText(verb, "RETR") || SameText(verb, "TOP") ||
                         SameText(verb, "CAPA") || (!argument && listing);
  return ReadReply(multiLine, listing ? FMaxListingSize : FMaxMessageSize) == 1;
}

// --- extensions ----------------------------------------------------------------------------------

bool TPOP3Send::Capability() {
  FPOP3cap.Clear();
  // RFC 2449 section 5: CAPA answers with a multi-line list, one capability per line.
  const bool result = Command("CAPA", true, FMaxListingSize);
  if (result) FPOP3cap.AddStrings(FFullResult);
  return result;
}

bool TPOP3Send::StartTLS() {
  // RFC 2595 section 4: the TLS negotiation begins right after the "+OK" to STLS.
  if (!CustomCommand("STLS", false)) return false;
  return StartSocketTLS();
}

bool TPOP3Send::Lists(std::string_view Capability) const {
  // RFC 2449 section 6: a capability is its tag, possibly followed by blank-separated arguments;
  // FindCap's prefix match alone would take "UTF8X" for "UTF8".
  const std::string line = FindCap(Capability);
  return !line.empty() && (line.size() == Capability.size() || line[Capability.size()] == ' ');
}

std::string TPOP3Send::FindCap(std::string_view Value) const {
  for (const std::string& line : FPOP3cap)
    if (StartsText(Value, line)) return line;
  return {};
}

} // namespace netloom
