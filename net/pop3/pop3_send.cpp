// RFC 1939 (POP3), RFC 2449 (CAPA), RFC 2595 section 4 (STLS), RFC 1321 (the APOP digest).
#include "net/pop3/pop3_send.h"

#include <charconv>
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

// Reads the data lines of a multi-line reply up to its terminating "." line, handing each one,
// dot-unstuffed, to `Sink`. Stops early at a transport failure (the socket's LastError tells).
template <class TSink>
void ReadDotBlock(TTCPBlockSocket& Sock, int Timeout, TSink&& Sink) {
  for (;;) {
    std::string line = Sock.RecvString(Timeout);
    if (Sock.LastError() != 0) return;
    // RFC 1939 section 3: the block ends with a line holding a single "."; any other line that
    // begins with "." was byte-stuffed by the server and loses that first ".".
    if (line == ".") return;
    if (!line.empty() && line.front() == '.') line.erase(0, 1);
    Sink(std::move(line));
  }
}

// --- reply fields --------------------------------------------------------------------------------

// The text read as a decimal number with an optional sign; 0 when it is anything else or does
// not fit 32 bits.
int32_t DecimalOrZero(std::string_view Text) {
  if (!Text.empty() && Text.front() == '+') Text.remove_prefix(1);
  if (Text.empty() || Text.front() == '+') return 0;
  int32_t value = 0;
  auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
  if (error != std::errc() || end != Text.data() + Text.size()) return 0;
  return value;
}

// The text after the first blank; empty when there is none.
std::string_view AfterBlank(std::string_view Text) {
  size_t blank = Text.find(' ');
  return blank == std::string_view::npos ? std::string_view() : Text.substr(blank + 1);
}

// The second blank-separated field of "<n> <size> ..." (the whole text when it has no blank, as
// the listing lines of RFC 1939 section 7 LIST always have one).
int32_t ListedSize(std::string_view Line) {
  return DecimalOrZero(SeparateLeft(SeparateRight(Line, " "), " "));
}

} // namespace

// --- construction ----------------------------------------------------------------------------

TPOP3Send::TPOP3Send() : FSock(std::make_unique<TTCPBlockSocket>()) {
  FSock->SetOwner(this);
  // Servers end lines with CR LF, but a reply line ended by LF, CR or LF CR is read as well.
  FSock->SetConvertLineEnd(true);
  SetTimeout(60000);
  // RFC 1939 section 3: the POP3 service listens on TCP port 110.
  SetTargetPort("110");
}

TPOP3Send::~TPOP3Send() = default;

// --- replies ---------------------------------------------------------------------------------

int TPOP3Send::ReadResult(bool Full) {
  int result = 0;
  FFullResult.Clear();
  FResultString = FSock->RecvString(Timeout());
  result = StatusCode(FResultString);
  if (result == 1) {
    if (Full)
      ReadDotBlock(*FSock, Timeout(),
                   [this](std::string Line) { FFullResult.Add(std::move(Line)); });
    else
      FFullResult.Add(SeparateRight(FResultString, " "));
  }
  if (FSock->LastError() != 0) result = 0;
  FResultCode = result;
  return result;
}

bool TPOP3Send::CustomCommand(std::string_view Command, bool MultiLine) {
  SendCommand(*FSock, Command);
  return ReadResult(MultiLine) == 1;
}

// --- connection and login ----------------------------------------------------------------------

bool TPOP3Send::StartSocketTLS() {
  // The server name goes out in the handshake and the certificate is checked against it.
  if (FSock->SSL().SNIHost().empty()) FSock->SSL().SetSNIHost(TargetHost());
  FSock->SSLDoConnect();
  return FSock->LastError() == 0;
}

bool TPOP3Send::Connect() {
  FStatCount = 0;
  FStatSize = 0;
  FSock->CloseSocket();
  FSock->SetLineBuffer("");
  FSock->Bind(IPInterface(), "0");
  if (FSock->LastError() == 0) FSock->Connect(TargetHost(), TargetPort());
  if (FSock->LastError() == 0 && FFullSSL) StartSocketTLS();
  return FSock->LastError() == 0;
}

bool TPOP3Send::UpgradeWithSTLS() {
  if (!StartTLS()) return false;
  // RFC 2595 section 4: the capabilities learned before STLS are discarded and asked for again.
  Capability();
  return true;
}

bool TPOP3Send::Login() {
  bool result = false;
  FTimeStamp.clear();
  if (!Connect()) return false;
  if (ReadResult(false) != 1) return false;

  // RFC 1939 section 7: a server that offers APOP puts a time stamp "<...>" in its greeting.
  const std::string afterOpen = SeparateRight(FResultString, "<");
  if (afterOpen != FResultString) {
    std::string stamp = Trim(SeparateLeft(afterOpen, ">"));
    if (stamp != afterOpen) FTimeStamp = "<" + stamp + ">";
  }

  bool upgraded = false;
  if (Capability() && FAutoTLS && !FindCap("STLS").empty()) {
    if (!UpgradeWithSTLS()) return false;
    upgraded = true;
  }

  if (!FTimeStamp.empty() && FAuthType != POP3AuthLogin) {
    result = AuthApop();
    if (!result) {
      // Servers commonly drop the connection after a failed authentication: USER/PASS goes over
      // a new one.
      if (!Connect()) return false;
      if (ReadResult(false) != 1) return false;
      if (upgraded) {
        // Credentials never travel in the clear over a connection that was to be encrypted, also
        // when the new connection no longer offers STLS.
        if (!Capability() || !FAutoTLS || FindCap("STLS").empty()) return false;
        if (!UpgradeWithSTLS()) return false;
      }
    }
  }
  if (!result && FAuthType != POP3AuthAPOP) result = AuthLogin();
  return result;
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
  const bool result = Value == 0 ? CustomCommand("LIST", true)
                                 : CustomCommand("LIST " + std::to_string(Value), false);
  FListSize = 0;
  if (!result) return false;
  // RFC 1939 section 5: "+OK n size" for one message; a "n size" line per message otherwise.
  if (Value != 0) {
    FListSize = ListedSize(SeparateRight(FResultString, "+OK "));
  } else {
    for (const std::string& line : FFullResult)
      FListSize += ListedSize(line);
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
  SendCommand(*FSock, "RETR " + std::to_string(Value));
  FResultString = FSock->RecvString(Timeout());
  const bool result = StatusCode(FResultString) == 1;
  if (result) {
    // Lines are gathered into pieces of about 64 KiB so that the stream sees few large writes.
    constexpr size_t kPiece = 64 * 1024;
    std::string piece;
    piece.reserve(kPiece + 1024);
    ReadDotBlock(*FSock, Timeout(), [&](std::string Line) {
      piece.append(Line).append("\r\n");
      if (piece.size() >= kPiece) {
        Stream.Write(piece.data(), static_cast<int64_t>(piece.size()));
        piece.clear();
      }
    });
    if (!piece.empty()) Stream.Write(piece.data(), static_cast<int64_t>(piece.size()));
  }
  // A transport failure inside the message does not turn a positive reply into a failure here;
  // the caller sees it in the socket's LastError.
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
  return Value == 0 ? CustomCommand("UIDL", true)
                    : CustomCommand("UIDL " + std::to_string(Value), false);
}

bool TPOP3Send::Capability() {
  FPOP3cap.Clear();
  // RFC 2449 section 5: CAPA answers with a multi-line list, one capability per line.
  const bool result = CustomCommand("CAPA", true);
  if (result) FPOP3cap.AddStrings(FFullResult);
  return result;
}

bool TPOP3Send::StartTLS() {
  // RFC 2595 section 4: the TLS negotiation begins right after the "+OK" to STLS.
  if (!CustomCommand("STLS", false)) return false;
  return StartSocketTLS();
}

std::string TPOP3Send::FindCap(std::string_view Value) const {
  for (const std::string& line : FPOP3cap)
    if (StartsText(Value, line)) return line;
  return {};
}

} // namespace netloom
