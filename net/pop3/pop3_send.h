// TPOP3Send: the client side of the Post Office Protocol version 3 (RFC 1939), with the CAPA
// and STLS extensions (RFC 2449, RFC 2595) and APOP login. One blocking command at a time over
// an owned TTCPBlockSocket; the last reply stays in ResultCode, ResultString and FullResult.
//
// Every operation returns its success as a value and never throws. A negative reply ("-ERR", or
// any line that does not begin with "+OK") leaves the server's line in ResultString, FullResult
// empty and ResultCode 0; a transport failure (refused connection, unknown host, time-out after
// Timeout milliseconds without a complete line, failed TLS handshake) leaves ResultCode 0 and the
// code and text in Sock().LastError() / Sock().LastErrorDesc().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/base/string_list.h"
#include "net/socket/net_client.h"
#include "net/socket/tcp_block_socket.h"

namespace netloom {

class TStream;

// How Login authenticates.
enum TPOP3AuthType : int {
  POP3AuthAll,   // APOP when the greeting carries a time stamp; USER/PASS otherwise or after it
  POP3AuthLogin, // USER/PASS only
  POP3AuthAPOP   // APOP only
};

class TPOP3Send : public TNetClient {
public:
  // Unconnected; TargetPort "110", Timeout 60000 ms per reply line, AuthType POP3AuthAll,
  // neither AutoTLS nor FullSSL.
  TPOP3Send();
  // Frees the socket, which closes an open connection without sending QUIT.
  ~TPOP3Send() override;
  TPOP3Send(const TPOP3Send&) = delete;
  TPOP3Send& operator=(const TPOP3Send&) = delete;

  // --- session ---------------------------------------------------------------------------------

  // Opens a new connection (closing any earlier one; implicit TLS first when FullSSL), reads the
  // greeting and keeps its APOP time stamp in TimeStamp, sends CAPA, sends STLS when AutoTLS is
  // on and the server lists it (then CAPA again), and logs in: APOP when the greeting had a time
  // stamp and AuthType allows it; after a refused APOP a second connection is opened (and
  // switched to TLS again when the first one was) before USER/PASS is tried. Credentials are
  // never sent over a connection that was to be switched to TLS and is not.
  // Returns true when logged in. On failure ResultCode is 0 and ResultString / FullResult hold
  // the reply to the last command sent (empty when the connection itself failed; then
  // Sock().LastError() tells why).
  bool Login();
  // Sends "QUIT" and closes the socket whatever the answer (also when none comes). Returns true
  // when QUIT was answered "+OK"; the server commits DELEs only then.
  bool Logout();
  // Sends "RSET": unmarks every message marked as deleted. Returns the reply's success.
  bool Reset();
  // Sends "NOOP". Returns the reply's success.
  bool NoOp();

  // --- mailbox ---------------------------------------------------------------------------------

  // Sends "STAT". On "+OK <count> <size>" sets StatCount and StatSize (a field that is not a
  // plain decimal number, or text after the size, reads as 0). After a negative reply or a
  // transport failure both keep their values and the result is false.
  bool Stat();
  // Value 0: sends "LIST" (multi-line) and sets ListSize to the sum of the listed sizes, with
  // the listing in FullResult. Value n: sends "LIST n" (single line) and sets ListSize to the size
  // in "+OK n <size>". ListSize is 0 after any failure. Returns the reply's success.
  bool List(int32_t Value);
  // Sends "RETR n" and collects the dot-terminated message, dot-unstuffed, one line per entry
  // (without line ends), in FullResult. Returns true when the reply was "+OK" and the block was
  // read to its "." line; a block cut off by a transport failure returns false and leaves the
  // lines read so far in FullResult.
  bool Retr(int32_t Value);
  // Sends "RETR n" and writes the message, dot-unstuffed, into Stream (emptied first), each line
  // followed by CR LF. FullResult stays empty. Returns true when the reply was "+OK", even when a
  // transport failure cut the message short afterwards (Sock().LastError() then tells so).
  bool RetrStream(int32_t Value, TStream& Stream);
  // Sends "DELE n": marks message n deleted; the server removes it at QUIT. Returns the reply's
  // success.
  bool Dele(int32_t Value);
  // Sends "TOP n lines": the header and the first `Maxlines` body lines of message n in
  // FullResult, dot-unstuffed. Result and failures as for Retr.
  bool Top(int32_t Value, int32_t Maxlines);
  // Value 0: sends "UIDL" (multi-line), the "<number> <unique id>" listing in FullResult.
  // Value n: sends "UIDL n" (single line), "n <unique id>" in FullResult. Returns the reply's
  // success.
  bool Uidl(int32_t Value);

  // --- extensions ------------------------------------------------------------------------------

  // Sends "CAPA" (multi-line): on success the capability list becomes the reply's lines (also in
  // FullResult); on failure the list is left empty. Returns the reply's success.
  bool Capability();
  // Sends "STLS"; after "+OK" starts TLS on the connection (SSL().SNIHost() set to TargetHost
  // when empty). Returns true when the handshake succeeded; false after a negative reply (the
  // line in ResultString) or a failed handshake (Sock().LastError() -2, ResultCode 1 from the
  // "+OK").
  bool StartTLS();
  // Sends `Command` + CR LF and reads a single-line or, with `MultiLine`, a dot-terminated reply
  // into ResultCode / ResultString / FullResult (see ReadResult). Returns ResultCode == 1.
  bool CustomCommand(std::string_view Command, bool MultiLine);
  // The first line of the last successful CAPA listing that begins with `Value`, compared
  // without regard to case, returned as the server sent it; empty when none does. Sends nothing
  // and changes no reply field.
  std::string FindCap(std::string_view Value) const;

  // --- properties ------------------------------------------------------------------------------

  TTCPBlockSocket& Sock() { return *FSock; }
  int ResultCode() const { return FResultCode; }
  const std::string& ResultString() const { return FResultString; }
  TStringList& FullResult() { return FFullResult; }
  int32_t StatCount() const { return FStatCount; }
  int32_t StatSize() const { return FStatSize; }
  int32_t ListSize() const { return FListSize; }
  const std::string& TimeStamp() const { return FTimeStamp; }
  TPOP3AuthType AuthType() const { return FAuthType; }
  void SetAuthType(TPOP3AuthType Value) { FAuthType = Value; }
  bool AutoTLS() const { return FAutoTLS; }
  void SetAutoTLS(bool Value) { FAutoTLS = Value; }
  bool FullSSL() const { return FFullSSL; }
  void SetFullSSL(bool Value) { FFullSSL = Value; }

protected:
  // Reads one reply: the status line into ResultString and, when `Full` and the status is
  // "+OK", the dot-terminated data lines (dot-unstuffed) into FullResult; a positive single-line
  // reply puts its text after the first blank (the whole line without a blank) into FullResult.
  // Returns 1 for a complete positive reply, 0 for a negative one or a transport failure.
  int ReadResult(bool Full);
  // Closes any open connection and opens a new one to TargetHost:TargetPort from IPInterface,
  // with implicit TLS when FullSSL. Resets StatCount and StatSize. True when LastError is 0.
  bool Connect();
  // "USER name", and only after "+OK", "PASS password". True when PASS was accepted.
  bool AuthLogin();
  // "APOP name digest" with the MD5 of TimeStamp + Password in lower-case hex.
  bool AuthApop();

private:
  // STLS on the current connection followed by a second CAPA; see Login.
  bool UpgradeWithSTLS();
  // Starts TLS on the connected socket, telling the server name TargetHost unless one is set.
  bool StartSocketTLS();

  std::unique_ptr<TTCPBlockSocket> FSock;
  int FResultCode = 0;
  std::string FResultString;
  TStringList FFullResult;
  int32_t FStatCount = 0;
  int32_t FStatSize = 0;
  int32_t FListSize = 0;
  std::string FTimeStamp;
  TPOP3AuthType FAuthType = POP3AuthAll;
  TStringList FPOP3cap;
  bool FAutoTLS = false;
  bool FFullSSL = false;
};

} // namespace netloom
