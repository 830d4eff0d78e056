// TPOP3Send: the client side of the Post Office Protocol version 3 (RFC 1939), with the CAPA
// and STLS extensions (RFC 2449, RFC 2595) and APOP login. One blocking command at a time over
// an owned TTCPBlockSocket; the last reply stays in ResultCode, ResultString and FullResult.
//
// Every operation returns its success as a value and never throws. A negative reply ("-ERR", or
// any line that does not begin with "+OK") leaves the server's line in ResultString, FullResult
// empty and ResultCode 0; a transport failure (refused connection, unknown host, time-out, failed
// TLS handshake, a reply past its ceiling) leaves ResultCode 0 and the code and text in
// Sock().LastError() / Sock().LastErrorDesc().
//
// Against a server that misbehaves, every call ends and memory stays bounded: a status line must
// arrive whole within Timeout; the lines of a multi-line reply may keep coming as long as at
// least 1 KiB arrives per Timeout (the socket's LowSpeedLimit) and the reply stays below its
// ceiling (MaxListingSize, MaxMessageSize); a connect without a ConnectionTimeout of its own, and
// a TLS handshake, end within Timeout. A reply that fails half-way leaves the rest of it on the
// wire, where it would be read as the answers to later commands: the connection is closed then,
// so later commands fail instead of being answered out of step.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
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
  // neither AutoTLS nor FullSSL nor RequireTLS. The socket waits by the total rule
  // (InterPacketTimeout off) with a LowSpeedLimit of 1024 bytes.
  TPOP3Send();
  // Frees the socket, which closes an open connection without sending QUIT.
  ~TPOP3Send() override;
  TPOP3Send(const TPOP3Send&) = delete;
  TPOP3Send& operator=(const TPOP3Send&) = delete;

  // --- session ---------------------------------------------------------------------------------

  // Opens a new connection (closing any earlier one; implicit TLS first when FullSSL), reads the
  // greeting and keeps its APOP time stamp in TimeStamp, sends CAPA, sends STLS when AutoTLS is
  // on and the server lists it (then CAPA again), UTF8 when AutoUTF8 is on and the server lists
  // it, and logs in: APOP when the greeting had a time
  // stamp and AuthType allows it; after a refused APOP a second connection is opened (and
  // switched to TLS again when the first one was) before USER/PASS is tried. Credentials are
  // never sent over a connection that was to be switched to TLS and is not; with RequireTLS,
  // never over one that is not under TLS at all.
  // Returns true when logged in. On failure ResultCode is 0 and ResultString / FullResult hold
  // the reply to the last command sent (empty when the connection itself failed; then
  // Sock().LastError() tells why); when RequireTLS stopped the login, ResultString is a text of
  // the client's own that begins with "TLS required".
  bool Login();
  // Login in two halves, for a caller that opens its next connection while the server is still
  // busy with the last one. Open: a new connection, its greeting, CAPA, STLS and UTF8 as Login
  // sends them; nothing that names the user, so that the maildrop is not locked yet (RFC 1939
  // section 4). Authenticate: the rest of Login on that connection. Each returns what Login
  // would, with ResultCode 0 after a failure.
  bool Open();
  bool Authenticate();
  // Sends "QUIT" and closes the socket whatever the answer (also when none comes). Returns true
  // when QUIT was answered "+OK"; the server commits DELEs only then.
  bool Logout();
  // Sends "RSET": unmarks every message marked as deleted. Returns the reply's success.
  bool Reset();
  // Sends "NOOP". Returns the reply's success.
  bool NoOp();

  // --- mailbox ---------------------------------------------------------------------------------

  // Sends "STAT". On "+OK <count> <size>" sets StatCount and StatSize (a field that is not a
  // plain decimal number, or text after the size, reads as 0; a number beyond 32 bits reads as
  // 2147483647). After a negative reply or a transport failure both keep their values and the
  // result is false.
  bool Stat();
  // Value 0: sends "LIST" (multi-line) and sets ListSize to the sum of the listed sizes
  // (2147483647 when the sum goes beyond), with the listing in FullResult. Value n: sends
  // "LIST n" (single line) and sets ListSize to the size in "+OK n <size>". ListSize is 0 after
  // any failure. Returns the reply's success.
  bool List(int32_t Value);
  // Sends "RETR n" and collects the dot-terminated message, dot-unstuffed, one line per entry
  // (without line ends), in FullResult. Only LF (alone or after CR) ends a line of the message;
  // a CR elsewhere stays in its line. Returns true when the reply was "+OK" and the block was
  // read to its "." line; a block cut off by a transport failure, or one that would pass
  // MaxMessageSize (105), returns false, leaves the lines read so far in FullResult and closes
  // the connection.
  bool Retr(int32_t Value);
  // Sends "RETR n" and writes the message, dot-unstuffed, into Stream (emptied first), each line
  // followed by CR LF (a CR inside a line stays where it was). FullResult stays empty. Returns
  // true when the reply was "+OK", even when a transport failure or MaxMessageSize cut the
  // message short afterwards (Sock().LastError() then tells so, and the connection is closed).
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

  // --- listings ------------------------------------------------------------------------------

  // The "<number> <size>" lines of a LIST listing (RFC 1939 section 5; FullResult after List(0))
  // as message number -> size in octets. A line whose number is not a positive decimal number
  // below 2^31, or whose size is not a plain decimal number (below 2^63), is skipped; of a number
  // listed twice the first line counts. Sends nothing.
  static std::map<int32_t, int64_t> ParseListSizes(const TStringList& Lines);
  // The "<number> <unique-id>" lines of a UIDL listing (RFC 1939 section 7; FullResult after
  // Uidl(0)) as message number -> unique id. Empty when the listing cannot be trusted to tell the
  // messages apart: a line of another form, a number that is not a positive decimal number below
  // 2^31, an id that is not 1 to 70 characters from 0x21 to 0x7E, a number or an id listed twice.
  // Sends nothing.
  static std::map<int32_t, std::string> ParseUniqueIds(const TStringList& Lines);

  // --- pipelining (RFC 2449 section 6.6) -------------------------------------------------------

  // Whether commands may go out before the replies to earlier ones have been read: the last
  // CAPA listed PIPELINING.
  bool CanPipeline() const;
  // Sends `Command` without reading its reply, when CanPipeline and the command lines already
  // waiting for their replies (Ahead) stay within kMaxAhead bytes, so that neither side can
  // stall on a full TCP window. The reply is read by the next call made for that very command
  // line (Retr(n) for "RETR n", RetrStream, Dele, ...) or by ReadAhead, in the order the
  // commands went out: a call first reads, and drops, the replies to the commands ahead of its
  // own (to all of them when its command was not sent ahead). False, with nothing sent, when
  // the command cannot go ahead now (the caller then
  // makes the ordinary call); false too when sending failed (Sock().LastError() tells).
  bool SendAhead(std::string_view Command);
  // Reads the reply to the oldest command sent ahead into ResultCode / ResultString /
  // FullResult, multi-line for RETR, TOP, CAPA and for LIST and UIDL without an argument, and
  // returns its success; false when nothing is ahead.
  bool ReadAhead();
  // The command lines sent ahead whose replies have not been read, oldest first. A new
  // connection, or one closed after a failure, has none.
  const std::deque<std::string>& Ahead() const { return FAhead; }
  // How many bytes of command lines may wait for their replies (a TCP window holds far more).
  static constexpr size_t kMaxAhead = 2048;

  // --- extensions ------------------------------------------------------------------------------

  // Sends "CAPA" (multi-line, at most MaxListingSize): on success the capability list becomes the
  // reply's lines (also in FullResult); on failure the list is left empty. Returns the reply's
  // success.
  bool Capability();
  // Sends "STLS"; after "+OK" starts TLS on the connection (SSL().SNIHost() set to TargetHost
  // when empty). Returns true when the handshake succeeded; false after a negative reply (the
  // line in ResultString) or a failed handshake (Sock().LastError() -2, ResultCode 1 from the
  // "+OK").
  bool StartTLS();
  // Sends `Command` + CR LF and reads a single-line or, with `MultiLine`, a dot-terminated reply
  // (at most MaxMessageSize) into ResultCode / ResultString / FullResult (see ReadResult).
  // Returns ResultCode == 1.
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
  // Credentials only under TLS: with it on, Login sends no USER, PASS or APOP over a connection
  // that is not under TLS (implicit with FullSSL, or after STLS, which Login then sends whenever
  // the server lists it, whatever AutoTLS says); a login that cannot get TLS fails. Off by
  // default: AutoTLS upgrades opportunistically.
  bool RequireTLS() const { return FRequireTLS; }
  void SetRequireTLS(bool Value) { FRequireTLS = Value; }
  // UTF-8 mode (RFC 6856): with it on (the default), Login sends "UTF8" before the credentials
  // when the server lists UTF8 in CAPA, so that messages with raw 8-bit header bytes are served
  // as they are stored instead of as a stand-in notice; a refused UTF8 does not fail the login.
  bool AutoUTF8() const { return FAutoUTF8; }
  void SetAutoUTF8(bool Value) { FAutoUTF8 = Value; }
  // Whether the server accepted UTF8 on the current connection.
  bool UTF8Mode() const { return FUTF8Mode; }
  // The ceilings of multi-line replies, in bytes; each line counts its length plus 32 (about
  // what keeping one line in FullResult costs), so that a flood of empty lines is bounded as
  // well as a long one. Past the ceiling the call fails with 105 ("No Buffer space available")
  // and the connection is closed.
  // CAPA, LIST and UIDL: 128 MiB, a UIDL listing of a million messages with unique ids of the
  // longest length RFC 1939 section 7 allows (70 characters).
  int64_t MaxListingSize() const { return FMaxListingSize; }
  void SetMaxListingSize(int64_t Value) { FMaxListingSize = Value; }
  // RETR, TOP, RetrStream and multi-line CustomCommand: 256 MiB, above the largest messages
  // mail services accept (150 MB), with room for the per-line count.
  int64_t MaxMessageSize() const { return FMaxMessageSize; }
  void SetMaxMessageSize(int64_t Value) { FMaxMessageSize = Value; }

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
  // The halves of Login; Login, Open and Authenticate only see to ResultCode 0 after a failure.
  bool TryOpen();
  bool TryAuthenticate();
  // After a greeting: CAPA, and STLS followed by a second CAPA when the connection is to be
  // switched to TLS (AutoTLS and listed; Again, when the first connection of this login was
  // switched; RequireTLS). False when a switch that was due did not happen; `Switched` tells
  // whether it did.
  bool SecureSession(bool Again, bool& Switched);
  // Fails a RequireTLS login: ResultString gets "TLS required: " + Reason, and the connection is
  // closed.
  bool RefuseWithoutTLS(const std::string& Reason);
  // ReadResult with the ceiling of the reply's data.
  int ReadReply(bool Full, int64_t Ceiling);
  // CustomCommand with the ceiling of the reply's data.
  bool Command(std::string_view Command, bool MultiLine, int64_t Ceiling);
  // Puts `Command` on the wire: finds it sent ahead, or reads the replies to whatever else is
  // ahead and then sends it. False when the connection failed.
  bool Dispatch(std::string_view Command);
  // Closes a connection whose reply stream can no longer be trusted (a reply failed half-way),
  // keeping the socket's error.
  void Abandon();
  // Starts TLS on the connected socket, telling the server name TargetHost unless one is set.
  bool StartSocketTLS();
  // Sends "UTF8" when AutoUTF8 is on and the last CAPA listed it. False only when the connection
  // broke.
  bool EnableUTF8();
  // Whether the last CAPA listed this capability as a word of its own.
  bool Lists(std::string_view Capability) const;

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
  bool FRequireTLS = false;
  std::deque<std::string> FAhead;
  size_t FAheadBytes = 0;
  bool FAutoUTF8 = true;
  // The connection Open made was switched to TLS by STLS.
  bool FSwitched = false;
  bool FUTF8Mode = false;
  int64_t FMaxListingSize = int64_t{128} << 20;
  int64_t FMaxMessageSize = int64_t{256} << 20;
};

} // namespace netloom
