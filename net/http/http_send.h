// THTTPSend: the client side of HTTP/1.0 and HTTP/1.1 (RFC 9110, RFC 9112), one request per
// call of HTTPMethod over an owned TTCPBlockSocket, with TLS for https URLs, Basic
// authentication (RFC 7617), an HTTP proxy (the absolute form for http, a CONNECT tunnel for
// https), byte ranges, 100-continue, a simple
// cookie list (RFC 6265, names and values only) and bodies framed by Content-Length, by chunks or
// by the connection's close. Redirects are never followed: a 3xx reply is returned like any other.
//
// Every call returns its success as a value and never throws. An HTTP error status is a
// successful call; the caller reads ResultCode. A transport failure leaves the code and text in
// Sock().LastError() / Sock().LastErrorDesc(); the client adds codes of its own there:
//   5 (EIO)      the request body could not be read whole from the input document: the caller's
//                stream ended before the Size() it announced as Content-Length ("the request
//                body ended N bytes before its Content-Length" in ResultString), or threw a
//                std::runtime_error such as EFileError or TFormData's EFormDataChanged (its text
//                in ResultString). The body is never sent short of its
//                Content-Length: the server would wait for the rest until its own time-out;
//   22 (EINVAL)  a request refused before anything is sent, with the reason in ResultString: a
//                URL whose scheme is not http or https (in any case), that writes no host or
//                whose port is not a number from 1 to 65535; a URL or method that would put a
//                blank, control byte or 0 byte into the request line; a caller's head line
//                (Headers, each line it splits into at CR or LF) that is not a field line with a
//                token name and a value without control bytes but HTAB, or that names a field
//                only the client writes (Content-Length, Transfer-Encoding, Host, Connection,
//                Expect, TE, Upgrade, Trailer); a control byte in UserAgent or MimeType, a blank
//                or control byte in Protocol. Or a reply whose framing cannot be
//                trusted: a negative, overlong or contradictory Content-Length, a chunk size that
//                is not hexadecimal, is negative or does not fit 64 bits, or chunk data not
//                followed by its line end;
//   105 (ENOBUFS) a reply head, chunk-size line or trailer past its ceiling (MaxHeadSize), or a
//                body in Document past MaxDocumentSize;
//   110 (ETIMEDOUT) the call ran past TotalTimeout, which ResultString names.
// An https URL with ProxyHost set goes through a CONNECT tunnel of the socket; its failures are
// the socket's (111 when the proxy refuses the tunnel).
// After any of them the connection is closed, so nothing that is left of a reply can be read as
// the next one.
//
// Against a server that misbehaves every call ends and memory stays bounded: as in the POP3
// client, the socket waits by the total rule (a status line, a head line or a body piece must
// arrive whole within Timeout) with a LowSpeedLimit of 1024 bytes per Timeout, and connect and
// TLS handshake end within Timeout.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "net/base/stream.h"
#include "net/base/string_list.h"
#include "net/socket/net_client.h"
#include "net/socket/tcp_block_socket.h"

namespace netloom {

// How the current reply body is delimited.
enum TTransferEncoding : int {
  TE_UNKNOWN = 0,  // read until the connection closes
  TE_IDENTITY = 1, // Content-Length
  TE_CHUNKED = 2   // chunked transfer coding
};

class THTTPSend : public TNetClient {
public:
  // TargetPort "80", Timeout 90000 ms, Protocol "1.0", KeepAlive on with 300 s, no proxy
  // (ProxyPort "8080"), UserAgent "Mozilla/4.0 (compatible; Netloom)", AddPortNumberToHost on;
  // the socket converts line ends, has 64 KiB kernel buffers each way, waits by the total rule
  // and has a LowSpeedLimit of 1024 bytes.
  THTTPSend();
  ~THTTPSend() override;
  THTTPSend(const THTTPSend&) = delete;
  THTTPSend& operator=(const THTTPSend&) = delete;

  // Resets RangeStart and RangeEnd, empties Document, truncates the input and output documents
  // (a caller's InputStream / OutputStream too), clears Headers and sets MimeType "text/html".
  // Cookies and the connection stay.
  void Clear();
  // Parses a status line "HTTP/1.1 404 Not Found" into ResultCode and ResultString (the reason
  // phrase, empty when there is none).
  void DecodeStatus(std::string_view Value);
  // Performs one request: Method (sent upper-cased) to URL, with Headers as extra request lines
  // and the input document as body. Afterwards Headers holds the reply's status line(s) and head
  // lines (ending with an empty entry when the head ended normally), the output document the
  // body, MimeType the reply's Content-Type. True when a status line, head and body were read
  // without a transport or framing failure, whatever the status code.
  bool HTTPMethod(std::string_view Method, std::string_view URL);
  // Makes the running socket operation give up (ECONNABORTED); callable from another thread or
  // from a status hook while HTTPMethod runs.
  void Abort();
  // Ends the running call from another thread within moments, whatever it waits for: the
  // socket's Cancel shuts the connection down, which wakes a send blocked on a server that has
  // stopped reading and a wait for a reply that does not come. The call fails with ECONNABORTED
  // (103) and nothing more of the request is sent; so does every later call of this client
  // until Sock().ResetCancel().
  void Cancel();
  // Why the last HTTPMethod failed, in words a user understands: the refusal's or the client's
  // own reason (ResultString), the connection's or certificate's problem, a reply that could not
  // be read. Never a credential. Empty after a call that succeeded.
  std::string FailureText();
  // FailureText after a Cancel.
  static constexpr const char* kCancelledText = "the request was cancelled";

  // --- properties ------------------------------------------------------------------------------

  TTCPBlockSocket& Sock() { return *FSock; }
  TStringList& Headers() { return FHeaders; }
  TMemoryStream& Document() { return FDocument; }
  // The cookies, "name=value", sent to every host (in one Cookie line); kept from the replies'
  // Set-Cookie lines and by the caller.
  TStringList& Cookies() { return FCookies; }
  // RFC 6265 section 6.1's minimums, as the ceilings: bytes of one cookie's name and value, and
  // cookies in all.
  static constexpr size_t kMaxCookieSize = 4096;
  static constexpr int kMaxCookies = 3000;
  const std::string& MimeType() const { return FMimeType; }
  void SetMimeType(std::string Value) { FMimeType = std::move(Value); }
  const std::string& Protocol() const { return FProtocol; }
  void SetProtocol(std::string Value) { FProtocol = std::move(Value); }
  bool KeepAlive() const { return FKeepAlive; }
  void SetKeepAlive(bool Value) { FKeepAlive = Value; }
  int32_t KeepAliveTimeout() const { return FKeepAliveTimeout; }
  void SetKeepAliveTimeout(int32_t Value) { FKeepAliveTimeout = Value; }
  bool Status100() const { return FStatus100; }
  void SetStatus100(bool Value) { FStatus100 = Value; }
  const std::string& ProxyHost() const { return FProxyHost; }
  void SetProxyHost(std::string Value) { FProxyHost = std::move(Value); }
  const std::string& ProxyPort() const { return FProxyPort; }
  void SetProxyPort(std::string Value) { FProxyPort = std::move(Value); }
  const std::string& ProxyUser() const { return FProxyUser; }
  void SetProxyUser(std::string Value) { FProxyUser = std::move(Value); }
  const std::string& ProxyPass() const { return FProxyPass; }
  void SetProxyPass(std::string Value) { FProxyPass = std::move(Value); }
  int32_t ResultCode() const { return FResultCode; }
  const std::string& ResultString() const { return FResultString; }
  const std::string& UserAgent() const { return FUserAgent; }
  void SetUserAgent(std::string Value) { FUserAgent = std::move(Value); }
  int64_t DownloadSize() const { return FDownloadSize; }
  int64_t UploadSize() const { return FUploadSize; }
  int64_t RangeStart() const { return FRangeStart; }
  void SetRangeStart(int64_t Value) { FRangeStart = Value; }
  int64_t RangeEnd() const { return FRangeEnd; }
  void SetRangeEnd(int64_t Value) { FRangeEnd = Value; }
  bool AddPortNumberToHost() const { return FAddPortNumberToHost; }
  void SetAddPortNumberToHost(bool Value) { FAddPortNumberToHost = Value; }
  // Not owned; when set, the request body is read from it instead of Document.
  TStream* InputStream() const { return FInputStream; }
  void SetInputStream(TStream* Value) { FInputStream = Value; }
  // Not owned; when set, the reply body is written to it instead of Document (no ceiling).
  TStream* OutputStream() const { return FOutputStream; }
  void SetOutputStream(TStream* Value) { FOutputStream = Value; }
  // The largest reply body kept in Document: 1 GiB. Past it the call fails with 105.
  int64_t MaxDocumentSize() const { return FMaxDocumentSize; }
  void SetMaxDocumentSize(int64_t Value) { FMaxDocumentSize = Value; }
  // The largest reply head (status lines, interim replies and head lines, each line counting 32
  // bytes beside its own), and separately the largest trailer block: 1 MiB. Past it, 105.
  int64_t MaxHeadSize() const { return FMaxHeadSize; }
  void SetMaxHeadSize(int64_t Value) { FMaxHeadSize = Value; }
  // The whole time one HTTPMethod may take, in milliseconds; 0 (the default) sets none. A peer
  // that doles out a byte now and then keeps every single wait within Timeout and the
  // LowSpeedLimit; past this deadline every wait, send and receive of the call fails with
  // ETIMEDOUT (110), ResultString says so, and the connection is closed. Connecting and the TLS
  // handshake stay bounded by Timeout.
  int64_t TotalTimeout() const { return FTotalTimeout; }
  void SetTotalTimeout(int64_t Value) { FTotalTimeout = Value; }

protected:
  // The body readers, called through the virtual slots so that a subclass may replace them.
  // Until the close: true when the peer closed (104), false on any other error.
  virtual bool ReadUnknown();
  // Exactly Size bytes (none when Size <= 0); bytes that arrived before a failure are kept.
  virtual bool ReadIdentity(int64_t Size);
  // Chunks up to the last one and its trailer lines.
  virtual bool ReadChunked();
  // Stores the name=value pairs of the reply's Set-Cookie lines in Cookies: one whose name or
  // value holds a control byte, or longer than kMaxCookieSize, is not kept, nor a new one once
  // there are kMaxCookies; one set with the Secure attribute is sent over https only.
  void ParseCookies();
  // The request head as bytes, every line break made CR LF; only the request line for "0.9".
  std::string PrepareHeaders();
  // A new connection to TargetHost:TargetPort, with TLS when NeedSSL.
  bool InternalDoConnect(bool NeedSSL);
  // Reuses the open connection when it may be, else InternalDoConnect.
  bool InternalConnect(bool NeedSSL);
  TStream& InputDocument() { return FInputStream != nullptr ? *FInputStream : FDocument; }
  TStream& OutputDocument() { return FOutputStream != nullptr ? *FOutputStream : FDocument; }

private:
  // One request as the call checked and prepared it from the URL and the settings.
  struct TRequest {
    std::string Method; // upper-cased, as it goes into the request line
    bool Head = false;  // the caller asked for HEAD (as written): the reply has no body
    std::string Scheme; // as written in the URL
    std::string Host;   // without the brackets of an IPv6 address
    std::string Port;
    std::string Target; // path and query
    std::string User;   // for Authorization, from the URL or else UserName
    std::string Password;
    bool Https = false;
    bool ProxyMode = false; // http through ProxyHost: absolute form and Proxy- lines
    int64_t BodySize = 0;   // Size() of the input document, sent as Content-Length
    bool Expect100 = false; // the head asks for 100-continue before the body
  };
  // What the reply's status lines and head say about its body and the connection.
  struct TReplyFraming {
    int64_t HeadBudget = 0;  // what is left of MaxHeadSize for status lines and head
    bool StatusRead = false; // a final status line came in place of 100 Continue
    std::string InterimLine; // the 100 Continue that let the body go
    bool Http09 = false;     // no status line: the whole reply is the body
    bool OneZero = false;    // an HTTP/1.0 status line
    TTransferEncoding Coding = TE_UNKNOWN;
    int64_t Expected = -1;      // Content-Length, -1 for none
    bool MustClose = false;     // the connection may carry no further request
    bool KeepAliveSeen = false; // Connection or Proxy-Connection named keep-alive
    bool Framed = true;         // the body's end was known before the close
  };
  // The size of the one buffer the request body goes out through, whatever its length.
  static constexpr int64_t kSendPiece = 256 * 1024;
  // A body below this size goes out in one send with the head.
  static constexpr int64_t kBodyWithHead = 65536;

  // Reads one head line (only LF ends it; a lone CR becomes a blank) charged to Budget; empty
  // with the socket's error set on failure or past the budget.
  std::string ReadHeadLine(int64_t& Budget);
  // Reads and drops lines up to an empty one (interim reply heads, trailers).
  bool SkipHeadLines(int64_t& Budget);
  // The next status line, empty lines before it skipped; false when it cannot be read.
  bool ReadStatusLine(std::string& Line, int64_t& Budget);
  // Fails the reply's framing: the connection is closed with Code.
  void FailFraming(int Code);
  // Writes received body bytes to the output document, minding MaxDocumentSize.
  bool StoreBody(const char* Bytes, int64_t Count);
  // Closes the connection and forgets it; HTTPMethod is its one caller.
  void Abandon();
  // Fails the call before anything is sent: Why in ResultString; HTTPMethod puts 22 in the
  // socket's LastError once the connection is forgotten.
  bool Refuse(std::string Why);

  // The steps of one call, each false on a failure, which is then in the socket's LastError.
  // HTTPMethod within the TotalTimeout deadline the caller set up; MayKeep tells whether the
  // reply left the connection fit for the next request.
  bool DoHTTPMethod(std::string_view Method, std::string_view URL, bool& MayKeep);
  // Checks the URL and the settings, and fills Request; sets the tunnel and the target.
  bool PrepareRequest(std::string_view Method, std::string_view URL, TRequest& Request);
  // The request line and head lines into Headers, the caller's lines last.
  void BuildHead(const TRequest& Request);
  // Connects and sends the head and body, with the 100-continue exchange.
  bool SendRequest(const TRequest& Request, TReplyFraming& Reply);
  // Reads up to Count bytes of the request body into Into; -1 when the stream threw.
  int64_t ReadRequestBody(TStream& Input, char* Into, int64_t Count);
  // Fails the call when the request body ended Missing bytes short.
  bool BodyEndedEarly(int64_t Missing);
  // Sends Size bytes of Input after the head, piece by piece; false when the stream failed.
  bool SendBody(TStream& Input, int64_t Size);
  // The status line(s): interim replies skipped, an HTTP/0.9 reply taken as body.
  bool ReadStatusLines(TReplyFraming& Reply);
  // The head lines into Headers, and what they say of the framing into Reply.
  bool ReadReplyHead(TReplyFraming& Reply);
  // The body by its framing, into the output document.
  bool ReadReplyBody(const TRequest& Request, TReplyFraming& Reply);

  std::unique_ptr<TTCPBlockSocket> FSock;
  std::string FAliveHost;
  std::string FAlivePort;
  std::string FAliveShape; // every setting that shaped the connection (ConnectionShape)
  std::string FScheme;     // of the running call
  TStringList FHeaders;
  TMemoryStream FDocument;
  std::string FMimeType;
  std::string FProtocol = "1.0";
  bool FKeepAlive = true;
  int32_t FKeepAliveTimeout = 300;
  bool FStatus100 = false;
  std::string FProxyHost;
  std::string FProxyPort = "8080";
  std::string FProxyUser;
  std::string FProxyPass;
  int32_t FResultCode = 0;
  std::string FResultString;
  std::string FUserAgent = "Mozilla/4.0 (compatible; Netloom)";
  TStringList FCookies;
  std::set<std::string> FSecureCookies; // the lower-cased names of the cookies set with Secure
  int64_t FDownloadSize = 0;
  int64_t FUploadSize = 0;
  int64_t FRangeStart = 0;
  int64_t FRangeEnd = 0;
  bool FAddPortNumberToHost = true;
  TStream* FInputStream = nullptr;
  TStream* FOutputStream = nullptr;
  int64_t FMaxDocumentSize = int64_t{1} << 30;
  int64_t FMaxHeadSize = int64_t{1} << 20;
  int64_t FTotalTimeout = 0;
  bool FFramingBroken = false; // set by the body readers when the framing failed
  bool FLate = false;          // the last call ran past TotalTimeout
  bool FRefused = false;       // the running call was refused before anything was sent
};

// One-call functions: each creates a client, performs one request and frees it; the result is
// that of HTTPMethod.
// GET; on success the list is loaded from the reply body.
bool HttpGetText(std::string_view URL, TStringList& Response);
// GET; on success the stream is positioned at 0 and receives the reply body from there.
bool HttpGetBinary(std::string_view URL, TStream& Response);
// POST of the whole stream as "Application/octet-stream"; the stream is then emptied and, on
// success, receives the reply body.
bool HttpPostBinary(std::string_view URL, TStream& Data);
// POST of Data as "application/x-www-form-urlencoded"; on success the reply body is appended to
// the stream.
bool HttpPostURL(std::string_view URL, std::string_view Data, TStream& Response);
// POST of a one-part multipart/form-data body (RFC 7578) holding the stream, from its start to its
// size, as file FileName of field FieldName; the names escaped as browsers escape them
// (QuotedFormName), the boundary checked against the stream before anything is sent, the stream
// read while the body is sent (TFormData). False without sending when the stream holds every
// boundary drawn (EBoundaryError). On success the list is loaded from the reply body.
bool HttpPostFile(std::string_view URL, std::string_view FieldName, std::string_view FileName,
                  TStream& Data, TStringList& ResultData);

} // namespace netloom
