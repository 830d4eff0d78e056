// RFC 9110 (HTTP semantics), RFC 9112 (HTTP/1.1 message syntax), RFC 7617 (Basic), RFC 6265
// (cookies, names and values only), RFC 7578 (multipart/form-data for HttpPostFile).
#include "net/http/http_send.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/base/text_util.h"
#include "net/codec/transfer_codec.h"
#include "net/http/form_data.h"

namespace netloom {
namespace {

// Empties a stream of the caller's, as the client does before a reply is written. A stream that
// cannot be truncated (a file opened for reading only) keeps its bytes: a protocol call fails by
// its result, never by an exception from a caller's stream.
void Truncate(TStream& Stream) {
  try {
    Stream.SetSize(0);
  } catch (const EFileError&) {
  }
}

// What keeping one head line costs beside its bytes, so that a flood of empty or tiny lines is
// bounded as well as one long line.
constexpr int64_t kLineCost = 32;
// A chunk-size line holds at most 16 hexadecimal digits and some extension; anything longer is
// hostile.
constexpr size_t kChunkLineCeiling = 4096;
// Bodies move in pieces of this size; no read reserves more, whatever a peer announces.
constexpr int64_t kPiece = 65536;

// RFC 9112 section 3.2 and RFC 3986: the request target and the host go into the request line
// and the Host line as they are; a blank, a control byte or a 0 byte there would split or end
// the line, and the server would read bytes of the URL as further requests or header lines.
bool SafeInRequestLine(std::string_view Text) {
  return std::none_of(Text.begin(), Text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
  });
}

// Where the text goes on after the line break at At: CR LF and LF CR are one break each, any
// other CR or LF one of its own.
size_t AfterLineBreak(std::string_view Text, size_t At) {
  const size_t next = At + 1;
  const bool pair =
      next < Text.size() && (Text[next] == '\r' || Text[next] == '\n') && Text[next] != Text[At];
  return pair ? next + 1 : next;
}

// RFC 9110 section 5.6.2: a field name is a token, one or more tchar.
bool IsToken(std::string_view Text) {
  return !Text.empty() && std::all_of(Text.begin(), Text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// RFC 9110 section 5.5: a field value holds no control byte but HTAB (so no CR, LF or NUL).
bool SafeFieldValue(std::string_view Text) {
  return std::none_of(Text.begin(), Text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7f;
  });
}

// The fields that frame the message or the connection: the client writes them from its own
// settings, and one of the caller's beside them would make the server read another request than
// the one the client frames (RFC 9112 sections 6.1 to 6.3 and 9.6, RFC 9110 sections 7.2, 7.8,
// 10.1.1 and 10.1.4, 6.6.2).
constexpr std::string_view kClientOnlyFields[] = {
    "Content-Length", "Transfer-Encoding", "Host", "Connection", "Expect", "TE", "Upgrade",
    "Trailer"};

// Why a caller's head lines may not be sent, or "" when they may. Each line is taken as the
// lines it is split into (at CR LF, LF CR, CR or LF, as PrepareHeaders splits it); each of those
// must be a field line "name: value" with a token name and a safe value, and not one of the
// fields only the client writes. Empty entries at the end of the list are the end of a head and
// go; an empty line anywhere else would end the head early.
std::string RefusedHeadLines(const TStringList& Lines) {
  int count = Lines.Count();
  while (count > 0 && Lines[count - 1].empty())
    --count;
  for (int i = 0; i < count; ++i) {
    std::string_view rest = Lines[i];
    for (;;) {
      const size_t end = rest.find_first_of("\r\n");
      const std::string_view line = rest.substr(0, end);
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos || !IsToken(line.substr(0, colon)) ||
          !SafeFieldValue(line.substr(colon + 1)))
        return "not a header field line: " + std::string(Lines[i]);
      for (std::string_view name : kClientOnlyFields)
        if (SameText(line.substr(0, colon), name))
          return "a header field only the client writes: " + std::string(name);
      if (end == std::string_view::npos) break;
      rest = rest.substr(AfterLineBreak(rest, end));
    }
  }
  return {};
}

// Whether the URL names a host where it is written: ParseURL puts "localhost" in for none.
bool WritesHost(std::string_view URL) {
  if (const size_t sep = URL.find("://");
      sep != std::string_view::npos && URL.find_first_of("/?#") > sep)
    URL.remove_prefix(sep + 3);
  std::string_view authority = URL.substr(0, URL.find_first_of("/?#"));
  if (const size_t at = authority.find('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) return authority.size() > 2 && authority[1] != ']';
  return !authority.empty() && authority.front() != ':';
}

// A port as RFC 3986 section 3.2.3 writes it, and one TCP can use: a decimal number 1 to 65535.
bool ValidPort(std::string_view Port) {
  int value = 0;
  const auto [end, error] = std::from_chars(Port.data(), Port.data() + Port.size(), value);
  return !Port.empty() && Port.front() != '+' && Port.front() != '-' && error == std::errc() &&
         end == Port.data() + Port.size() && value >= 1 && value <= 65535;
}

// A Content-Length value (RFC 9110 section 8.6): 1*DIGIT. Returns the number, -1 when the text
// is no number at all (read until the close, as designed), and -2 for a value that is negative
// or does not fit 64 bits (the framing cannot be trusted).
int64_t ParseContentLength(std::string_view Text) {
  if (Text.empty()) return -1;
  const bool negative = Text.front() == '-';
  std::string_view digits = negative ? Text.substr(1) : Text;
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return -1;
  if (negative) return -2;
  int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return -2;
  return value;
}

// A chunk size (RFC 9112 section 7.1): 1*HEXDIG. -1 when it is empty, not hexadecimal,
// negative or does not fit 64 bits.
int64_t ParseChunkSize(std::string_view Text) {
  if (Text.empty()) return -1;
  if (!std::all_of(Text.begin(), Text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      }))
    return -1;
  int64_t value = 0;
  auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), value, 16);
  if (error != std::errc() || end != Text.data() + Text.size()) return -1;
  return value;
}

// Every setting that shaped a connection when it was opened, as one text: the scheme; the HTTP
// tunnel and the SOCKS proxy it runs through, with the credentials that opened them and the
// resolver mode; the local interface; and how its TLS was set up (verification, trust store and
// CA, server name, own certificate and key, versions and ciphers, whether a verify hook looked at
// the peer). A connection is reused only while all of them are the same: one opened without
// verification must not carry a request after verification was turned on, nor a direct one a
// request after a proxy was set (the class of CVE-2022-27782), and a tunnel that other
// credentials opened would let a wrong password pass unnoticed. The text stays in memory and is
// never shown.
std::string ConnectionShape(std::string_view Scheme, TTCPBlockSocket& Sock,
                            std::string_view Interface) {
  TCustomSSL& ssl = Sock.SSL();
  const std::string fields[] = {
      LowerCase(Scheme),
      Sock.HTTPTunnelIP(),
      Sock.HTTPTunnelPort(),
      Sock.HTTPTunnelUser(),
      Sock.HTTPTunnelPass(),
      Sock.SocksIP(),
      Sock.SocksPort(),
      std::to_string(static_cast<int>(Sock.SocksType())),
      Sock.SocksUsername(),
      Sock.SocksPassword(),
      Sock.SocksResolver() ? "remote names" : "local names",
      std::string(Interface),
      ssl.VerifyCert() ? "verify" : "trust",
      ssl.CertCAFile(),
      ssl.CertCA(),
      ssl.TrustCertificateFile(),
      ssl.TrustCertificate(),
      ssl.SNIHost(),
      ssl.CertificateFile(),
      ssl.PrivateKeyFile(),
      ssl.Certificate(),
      ssl.PrivateKey(),
      ssl.PFXfile(),
      ssl.PFX(),
      ssl.KeyPassword(),
      std::to_string(static_cast<int>(ssl.SSLType())),
      std::to_string(static_cast<int>(ssl.MinVersion())),
      ssl.Ciphers(),
      ssl.OnVerifyCert() ? "hook" : "no hook",
  };
  std::string shape;
  for (const std::string& field : fields) {
    // Each field with its length first: no two settings can read as the same text.
    shape += std::to_string(field.size());
    shape += ':';
    shape += field;
  }
  return shape;
}

} // namespace

// --- construction ----------------------------------------------------------------------------

THTTPSend::THTTPSend() : FSock(std::make_unique<TTCPBlockSocket>()) {
  FSock->SetOwner(this);
  FSock->SetConvertLineEnd(true);
  // A status or head line must arrive whole within Timeout however the server doles it out; a
  // body may take longer while it flows at 1 KiB per Timeout at least.
  FSock->SetInterPacketTimeout(false);
  FSock->SetLowSpeedLimit(1024);
  SetTimeout(90000);
  SetTargetPort("80");
  Clear();
}

THTTPSend::~THTTPSend() = default;

void THTTPSend::Clear() {
  FRangeStart = 0;
  FRangeEnd = 0;
  FDocument.Clear();
  Truncate(InputDocument());
  Truncate(OutputDocument());
  FHeaders.Clear();
  FMimeType = "text/html";
}

void THTTPSend::Abort() {
  FSock->SetStopFlag(true);
}

void THTTPSend::Cancel() {
  FSock->Cancel();
}

std::string THTTPSend::FailureText() {
  const int error = FSock->LastError();
  if (error == 0) return "";
  if (FSock->Cancelled()) return kCancelledText;
  // The client's own reasons, in ResultString: a request refused before sending, a body that
  // could not be read whole, a call past TotalTimeout.
  if (FRefused || error == EIO || FLate) return FResultString;
  if (error == ENOBUFS) return "the server's reply is larger than the client keeps";
  if (FFramingBroken) return "the server's reply could not be read: its framing is broken";
  if (error == ECONNRESET) return "the server closed the connection before its reply was whole";
  return ConnectionFailure(*FSock, TargetHost(), TargetPort());
}

void THTTPSend::Abandon() {
  if (FSock->Socket() != -1) FSock->CloseSocket();
  FSock->SetLineBuffer("");
  FAliveHost.clear();
  FAlivePort.clear();
  FAliveShape.clear();
}

void THTTPSend::FailFraming(int Code) {
  FFramingBroken = true;
  FSock->AbortWithError(Code);
}

// --- status line and head ----------------------------------------------------------------------

void THTTPSend::DecodeStatus(std::string_view Value) {
  const std::string rest = Trim(SeparateRight(Value, " "));
  const std::string code = Trim(SeparateLeft(rest, " "));
  int32_t number = 0;
  auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), number);
  if (error != std::errc() || end != code.data() + code.size()) number = 0;
  FResultCode = number;
  FResultString = Trim(SeparateRight(rest, " "));
  // RFC 9112 section 4: the reason phrase may be absent ("HTTP/1.1 200").
  if (FResultString == rest) FResultString.clear();
}

std::string THTTPSend::ReadHeadLine(int64_t& Budget) {
  if (Budget <= kLineCost) {
    FailFraming(ENOBUFS);
    return {};
  }
  // RFC 9112 section 2.2: only LF ends a line; a lone CR never ends or splits a line.
  std::string line = FSock->RecvDataLine(Timeout(), static_cast<size_t>(Budget - kLineCost));
  if (FSock->LastError() != 0) {
    if (FSock->LastError() == ENOBUFS) FailFraming(ENOBUFS);
    return {};
  }
  Budget -= static_cast<int64_t>(line.size()) + kLineCost;
  // RFC 9112 section 2.2: a bare CR in a head line is replaced by a blank.
  std::replace(line.begin(), line.end(), '\r', ' ');
  return line;
}

bool THTTPSend::SkipHeadLines(int64_t& Budget) {
  for (;;) {
    const std::string line = ReadHeadLine(Budget);
    if (FSock->LastError() != 0) return false;
    if (line.empty()) return true;
  }
}

// --- request -------------------------------------------------------------------------------------

std::string THTTPSend::PrepareHeaders() {
  if (FProtocol == "0.9") return (FHeaders.Empty() ? std::string() : FHeaders[0]) + "\r\n";
  std::string result;
  for (const std::string& line : FHeaders) {
    // Every line break inside a line (CR LF, LF CR, CR or LF) becomes CR LF, so a value holding
    // one is split into two lines rather than sent with a bare CR or LF.
    for (size_t i = 0; i < line.size();) {
      if (line[i] == '\r' || line[i] == '\n') {
        result += "\r\n";
        i = AfterLineBreak(line, i);
      } else {
        result += line[i++];
      }
    }
    result += "\r\n";
  }
  return result;
}

bool THTTPSend::InternalDoConnect(bool NeedSSL) {
  FSock->CloseSocket();
  // 64 KiB kernel buffers each way, for every new connection: CloseSocket drops the options
  // that wait for a descriptor. Bytes counted as sent have then nearly reached the server, and
  // a stalled server holds up little of the request in this machine's queue.
  FSock->SetSizeRecvBuffer(65536);
  FSock->SetSizeSendBuffer(65536);
  FSock->SetLineBuffer("");
  FAliveHost.clear();
  FAlivePort.clear();
  FAliveShape.clear();
  FSock->Bind(IPInterface(), "0");
  if (FSock->LastError() != 0) return false;
  {
    TConnectTimeoutScope bound(*FSock, Timeout());
    FSock->Connect(TargetHost(), TargetPort());
  }
  if (FSock->LastError() != 0) return false;
  if (NeedSSL) {
    // RFC 6066 section 3: the server name goes out in the handshake; one the caller set wins.
    const bool ownName = FSock->SSL().SNIHost().empty();
    if (ownName) FSock->SSL().SetSNIHost(TargetHost());
    {
      TConnectTimeoutScope bound(*FSock, Timeout());
      FSock->SSLDoConnect();
    }
    if (ownName) FSock->SSL().SetSNIHost("");
    if (FSock->LastError() != 0) return false;
  }
  FAliveHost = TargetHost();
  FAlivePort = TargetPort();
  FAliveShape = ConnectionShape(FScheme, *FSock, IPInterface());
  return true;
}

bool THTTPSend::InternalConnect(bool NeedSSL) {
  // A connection is reused only when the last reply left it cleanly framed (the alive fields are
  // set only then), for the same host and port, with every setting that shaped it unchanged
  // (ConnectionShape), and when nothing is waiting on it: data or a close there belongs to no
  // request of ours.
  if (FSock->Socket() == -1 || FAliveHost != TargetHost() || FAlivePort != TargetPort() ||
      FAliveShape != ConnectionShape(FScheme, *FSock, IPInterface()) ||
      !FSock->LineBuffer().empty() || FSock->CanRead(0))
    return InternalDoConnect(NeedSSL);
  return true;
}

// --- the call ------------------------------------------------------------------------------------

bool THTTPSend::Refuse(std::string Why) {
  // Nothing goes out: the request would be other than the caller meant, or go where nobody
  // meant it to.
  FRefused = true;
  FResultString = std::move(Why);
  return false;
}

bool THTTPSend::HTTPMethod(std::string_view Method, std::string_view URL) {
  if (FTotalTimeout > 0)
    FSock->SetDeadline(TWaitClock::TClock::now() + std::chrono::milliseconds(FTotalTimeout));
  else
    FSock->ClearDeadline();
  bool mayKeep = false;
  const bool result = DoHTTPMethod(Method, URL, mayKeep);
  const bool late = !FRefused && FSock->DeadlinePassed() && FSock->LastError() == ETIMEDOUT;
  FLate = late;
  // The one place where a connection is forgotten. The steps only report a failure; here the
  // connection goes whenever the call failed or ran out of time, whatever was under way then,
  // and whenever the reply left it unfit for the next request: only a cleanly framed body with
  // nothing left over leaves it fit (RFC 9112 section 9.3). It goes before the deadline is
  // cleared, so that draining it on the way out is bounded too. CloseSocket keeps a failure's
  // LastError (it resets only a 0 while it drains a clean connection), so what a step left there
  // is what the caller sees.
  if (!result || late || !mayKeep || FFramingBroken || FSock->LastError() != 0 ||
      !FSock->LineBuffer().empty())
    Abandon();
  FSock->ClearDeadline();
  // A refusal's 22 goes in after the close: the close of a connection left open by an earlier
  // call must stay the orderly one of a clean connection.
  if (FRefused) FSock->AbortWithError(EINVAL);
  if (late) {
    FSock->AbortWithError(ETIMEDOUT);
    FResultString =
        "the call took longer than TotalTimeout (" + std::to_string(FTotalTimeout) + " ms)";
  }
  return result && !late;
}

bool THTTPSend::DoHTTPMethod(std::string_view Method, std::string_view URL, bool& MayKeep) {
  FResultCode = 500;
  FResultString.clear();
  FDownloadSize = 0;
  FUploadSize = 0;
  FFramingBroken = false;
  FRefused = false;
  MayKeep = false;

  TRequest request;
  if (!PrepareRequest(Method, URL, request)) return false;
  BuildHead(request);
  TReplyFraming reply;
  reply.HeadBudget = FMaxHeadSize;
  if (!SendRequest(request, reply) || !ReadStatusLines(reply) || !ReadReplyHead(reply))
    return false;
  const bool result = ReadReplyBody(request, reply);
  MayKeep = reply.Framed && !reply.MustClose;
  ParseCookies();
  return result;
}

bool THTTPSend::PrepareRequest(std::string_view Method, std::string_view URL, TRequest& Request) {
  std::string scheme, user, password, host, port, path, query;
  const std::string url = Trim(URL);
  std::string target = ParseURL(url, scheme, user, password, host, port, path, query);
  // Only HTTP is spoken: another scheme (a typo of "https" among them) would send the request,
  // and its credentials, in plain HTTP to wherever that URL points.
  if (!SameText(scheme, "http") && !SameText(scheme, "https"))
    return Refuse("not an http or https URL: \"" + scheme + "\"");
  if (!WritesHost(url)) return Refuse("no host in the URL");
  if (!ValidPort(port)) return Refuse("not a port number from 1 to 65535: \"" + port + "\"");
  if (const std::string refused = RefusedHeadLines(FHeaders); !refused.empty())
    return Refuse(refused);
  // The client's own lines hold them as they are.
  if (!SafeFieldValue(FUserAgent)) return Refuse("UserAgent holds a control byte");
  if (!SafeFieldValue(FMimeType)) return Refuse("MimeType holds a control byte");
  if (!SafeInRequestLine(FProtocol)) return Refuse("Protocol holds a blank or control byte");
  user = DecodeURL(user);
  password = DecodeURL(password);
  if (user.empty()) {
    user = UserName();
    password = Password();
  }
  const std::string method = UpperCase(Method);
  // The scheme goes into the request line in proxy mode ("scheme://host:port/target").
  if (!SafeInRequestLine(scheme) || !SafeInRequestLine(host) || host.empty() ||
      !SafeInRequestLine(port) || !SafeInRequestLine(target) || !SafeInRequestLine(method) ||
      method.empty()) {
    return Refuse("the URL or method would break the request line");
  }
  FScheme = scheme;
  const bool https = SameText(scheme, "https");
  // https goes through the proxy in a CONNECT tunnel (RFC 9110 section 9.3.6), so that TLS runs
  // end to end; every other scheme talks to the proxy directly.
  if (https) {
    FSock->SetHTTPTunnelIP(FProxyHost);
    FSock->SetHTTPTunnelPort(FProxyPort);
    FSock->SetHTTPTunnelUser(FProxyUser);
    FSock->SetHTTPTunnelPass(FProxyPass);
  } else {
    FSock->SetHTTPTunnelIP("");
    FSock->SetHTTPTunnelPort("");
    FSock->SetHTTPTunnelUser("");
    FSock->SetHTTPTunnelPass("");
  }
  const bool proxyMode = !FProxyHost.empty() && !https;
  if (proxyMode) {
    SetTargetHost(FProxyHost);
    SetTargetPort(FProxyPort);
  } else {
    SetTargetHost(host);
    SetTargetPort(port);
  }

  Request.Method = method;
  Request.Head = Method == "HEAD";
  Request.Scheme = std::move(scheme);
  Request.Host = std::move(host);
  Request.Port = std::move(port);
  Request.Target = std::move(target);
  Request.User = std::move(user);
  Request.Password = std::move(password);
  Request.Https = https;
  Request.ProxyMode = proxyMode;
  Request.BodySize = InputDocument().Size();
  Request.Expect100 = FStatus100 && Request.BodySize > 0 && FProtocol == "1.1";
  return true;
}

void THTTPSend::BuildHead(const TRequest& Request) {
  const std::string bracketedHost = IsIP6(Request.Host) ? "[" + Request.Host + "]" : Request.Host;
  // The request head, in this order, the caller's lines last.
  TStringList head;
  std::string requestTarget = Request.Target;
  if (Request.ProxyMode) {
    // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) on the chain of operator+.
    std::string absolute;
    absolute.append(Request.Scheme)
        .append("://")
        .append(bracketedHost)
        .append(":")
        .append(Request.Port);
    requestTarget = absolute.append(Request.Target);
  }
  // RFC 9112 section 3.2.4: the asterisk form for a server-wide OPTIONS.
  if (requestTarget == "/*") requestTarget = "*";
  head.Add(Request.Method + " " + requestTarget + (FProtocol == "0.9" ? "" : " HTTP/" + FProtocol));
  std::string hostLine = "Host: " + bracketedHost;
  if (FAddPortNumberToHost && ((SameText(Request.Scheme, "http") && Request.Port != "80") ||
                               (SameText(Request.Scheme, "https") && Request.Port != "443")))
    hostLine += ":" + Request.Port;
  head.Add(hostLine);
  if (Request.ProxyMode && !FProxyUser.empty())
    head.Add("Proxy-Authorization: Basic " + EncodeBase64(FProxyUser + ":" + FProxyPass));
  // RFC 7617 section 2: user-id ":" password in Base64.
  if (!Request.User.empty())
    head.Add("Authorization: Basic " + EncodeBase64(Request.User + ":" + Request.Password));
  const std::string prefix = Request.ProxyMode ? "Proxy-" : "";
  if (FKeepAlive) {
    head.Add("Keep-Alive: " + std::to_string(FKeepAliveTimeout));
    head.Add(prefix + "Connection: keep-alive");
  } else {
    head.Add(prefix + "Connection: close");
  }
  if (!FCookies.Empty()) {
    // RFC 6265 section 5.4: a cookie set with Secure goes over https only.
    std::string cookie;
    for (const std::string& item : std::as_const(FCookies)) {
      if (!Request.Https && FSecureCookies.count(LowerCase(Trim(SeparateLeft(item, "=")))))
        continue;
      cookie += cookie.empty() ? "Cookie: " : "; ";
      cookie += item;
    }
    if (!cookie.empty()) head.Add(cookie);
  }
  if (FRangeStart > 0 || FRangeEnd > 0) {
    if (FRangeEnd >= FRangeStart)
      head.Add("Range: bytes=" + std::to_string(FRangeStart) + "-" + std::to_string(FRangeEnd));
    else
      head.Add("Range: bytes=" + std::to_string(FRangeStart) + "-");
  }
  if (!FUserAgent.empty()) head.Add("User-Agent: " + FUserAgent);
  if (Request.BodySize > 0 && !FMimeType.empty()) head.Add("Content-Type: " + FMimeType);
  if (Request.BodySize > 0) head.Add("Content-Length: " + std::to_string(Request.BodySize));
  if (Request.Expect100) head.Add("Expect: 100-continue");
  head.AddStrings(FHeaders);
  if (head[head.Count() - 1] != "") head.Add("");
  FHeaders = std::move(head);
}

bool THTTPSend::ReadStatusLine(std::string& Line, int64_t& Budget) {
  do
    Line = ReadHeadLine(Budget);
  while (Line.empty() && FSock->LastError() == 0);
  return FSock->LastError() == 0;
}

// --- sending the request -------------------------------------------------------------------------

int64_t THTTPSend::ReadRequestBody(TStream& Input, char* Into, int64_t Count) {
  // A stream may give fewer bytes than asked before its end; only 0 ends it.
  int64_t done = 0;
  try {
    while (done < Count) {
      const int64_t got = Input.Read(Into + done, Count - done);
      if (got <= 0) break;
      done += got;
    }
  } catch (const std::runtime_error& error) {
    // A file that cannot be read (EFileError) or changed while it was sent (TFormData's
    // EFormDataChanged): the call fails, it never throws.
    FResultString = error.what();
    FSock->AbortWithError(EIO);
    return -1;
  }
  return done;
}

bool THTTPSend::BodyEndedEarly(int64_t Missing) {
  // RFC 9112 section 6.2: Content-Length promised these bytes. A body sent short of it leaves
  // the server waiting for the rest; the call fails instead and the connection goes.
  FResultString =
      "the request body ended " + std::to_string(Missing) + " bytes before its Content-Length";
  FSock->AbortWithError(EIO);
  return false;
}

bool THTTPSend::SendBody(TStream& Input, int64_t Size) {
  // One buffer, whatever the body's size: a body of gigabytes never sits in memory whole. No
  // more than Size bytes go, however many the stream holds by now: Content-Length frames the
  // request (RFC 9112 section 6.2), and a byte past it would be read as the next request.
  std::string buffer(static_cast<size_t>(std::min(Size, kSendPiece)), '\0');
  int64_t sent = 0;
  while (sent < Size) {
    const int64_t want = std::min(Size - sent, kSendPiece);
    const int64_t got = ReadRequestBody(Input, buffer.data(), want);
    if (got < 0) return false;
    if (got < want) return BodyEndedEarly(Size - sent - got);
    // A send failure stays in LastError: the caller tells an early reply from a lost peer.
    FSock->SendBuffer(buffer.data(), static_cast<int>(got));
    if (FSock->LastError() != 0) return true;
    sent += got;
  }
  return true;
}

bool THTTPSend::SendRequest(const TRequest& Request, TReplyFraming& Reply) {
  if (!InternalConnect(Request.Https)) return false;
  TStream& input = InputDocument();
  input.SetPosition(0);
  const int64_t bodySize = Request.BodySize;
  const std::string head = PrepareHeaders();
  if (Request.Expect100) {
    FSock->SendString(head);
    if (FSock->LastError() != 0) return false;
    // RFC 9110 section 10.1.1: a client that waited long enough may send the body anyway.
    bool sendBody = true;
    if (FSock->CanReadEx(Timeout())) {
      std::string line;
      if (!ReadStatusLine(line, Reply.HeadBudget)) return false;
      DecodeStatus(line);
      if (StartsText("HTTP/", line) && FResultCode >= 100 && FResultCode <= 199 &&
          FResultCode != 101) {
        Reply.InterimLine = line;
        // No final status yet: a failure while sending the body leaves 500, as before sending.
        FResultCode = 500;
        FResultString.clear();
        if (!SkipHeadLines(Reply.HeadBudget)) return false;
      } else {
        // A final reply (or one we cannot read as interim): its head is the reply's head, the
        // body is not sent, and the connection cannot carry another request, since the server
        // may still be waiting for the body we announced.
        sendBody = false;
        Reply.StatusRead = true;
        Reply.MustClose = true;
        FHeaders.Clear();
        FHeaders.Add(line);
      }
    } else {
      FSock->ResetLastError();
    }
    if (sendBody) {
      FUploadSize = bodySize;
      if (!SendBody(input, bodySize)) return false;
    }
    if (Reply.StatusRead) {
      FRangeStart = 0;
      FRangeEnd = 0;
      FDocument.Clear();
      Truncate(input);
      Truncate(OutputDocument());
      FMimeType = "text/html";
    }
  } else if (bodySize >= kBodyWithHead) {
    FSock->SendString(head);
    FUploadSize = bodySize;
    if (FSock->LastError() == 0 && !SendBody(input, bodySize)) return false;
  } else if (bodySize > 0) {
    // A small body goes in the same send as the head, read whole before anything goes out.
    std::string whole = head;
    const size_t headLength = whole.size();
    whole.resize(headLength + static_cast<size_t>(bodySize));
    const int64_t got = ReadRequestBody(input, whole.data() + headLength, bodySize);
    if (got < 0) return false;
    if (got < bodySize) return BodyEndedEarly(bodySize - got);
    FUploadSize = static_cast<int64_t>(whole.size());
    FSock->SendString(whole);
  } else {
    FSock->SendString(head);
  }
  if (FSock->LastError() != 0) {
    // RFC 9112 section 9.6: a server may answer before the whole body has arrived (413, 401)
    // and close; the rest of the upload then cannot go out, but its reply has come and is the
    // result of the call.
    const int error = FSock->LastError();
    if (Reply.StatusRead || (error != EPIPE && error != ECONNRESET) || FSock->Socket() == -1 ||
        !(FSock->LineBuffer().size() > 0 || FSock->WaitingData() > 0))
      return false;
    FSock->ResetLastError();
    Reply.MustClose = true;
  }
  return true;
}

// --- reading the reply ---------------------------------------------------------------------------

bool THTTPSend::ReadStatusLines(TReplyFraming& Reply) {
  if (!Reply.StatusRead) Clear();
  FDownloadSize = 0;
  // Status line. RFC 9110 section 15.2: every 1xx reply but 101 is interim and is skipped with
  // its head lines; the status lines stay in Headers.
  if (Reply.StatusRead) {
    if (!StartsText("HTTP/", FHeaders[0])) {
      const std::string first = FHeaders[0] + "\r\n";
      FHeaders.Clear();
      Reply.Http09 = true;
      FResultCode = 0;
      StoreBody(first.data(), static_cast<int64_t>(first.size()));
    }
  } else {
    if (!Reply.InterimLine.empty()) FHeaders.Add(Reply.InterimLine); // before the body went
    for (;;) {
      std::string line;
      if (!ReadStatusLine(line, Reply.HeadBudget)) return false;
      if (!StartsText("HTTP/", line)) {
        // RFC 9112 appendix C.1: a reply without a status line is an HTTP/0.9 body.
        const std::string first = line + "\r\n";
        FHeaders.Clear();
        Reply.Http09 = true;
        FResultCode = 0;
        StoreBody(first.data(), static_cast<int64_t>(first.size()));
        break;
      }
      FHeaders.Add(line);
      DecodeStatus(line);
      if (FResultCode >= 100 && FResultCode <= 199 && FResultCode != 101) {
        if (!SkipHeadLines(Reply.HeadBudget)) return false;
        continue;
      }
      break;
    }
  }
  if (FProtocol != "1.1" || Reply.Http09) Reply.MustClose = true;
  // RFC 9110 section 15.2.2: after 101 the connection speaks another protocol; no request of
  // ours may follow on it.
  if (FResultCode == 101) Reply.MustClose = true;
  // RFC 9112 section 9.3: an HTTP/1.0 server keeps the connection only when it says keep-alive.
  Reply.OneZero = !Reply.Http09 && StartsText("HTTP/1.0", FHeaders[FHeaders.Count() - 1]);
  return true;
}

bool THTTPSend::ReadReplyHead(TReplyFraming& Reply) {
  if (Reply.Http09) return true;
  bool lengthSeen = false;
  bool codingSeen = false;
  std::string lastCoding; // the last transfer coding named
  TStringList lines;
  for (;;) {
    std::string line = ReadHeadLine(Reply.HeadBudget);
    if (FSock->LastError() != 0) break;
    lines.Add(line);
    if (line.empty()) break;
  }
  if (FSock->LastError() != 0) return false;
  int index = 0;
  while (index < lines.Count()) {
    const std::string field = NormalizeHeader(lines, index);
    FHeaders.Add(field);
    const std::string upper = UpperCase(field);
    const std::string value = Trim(SeparateRight(field, ":"));
    if (upper.starts_with("CONTENT-LENGTH:")) {
      const int64_t length = ParseContentLength(value);
      // RFC 9112 section 6.3: a negative, overflowing or contradictory length makes the
      // framing unknowable; the reply is dropped and the connection with it.
      if (length == -2 || (lengthSeen && length != Reply.Expected)) {
        FailFraming(EINVAL);
        return false;
      }
      lengthSeen = true;
      Reply.Expected = length;
      if (Reply.Expected >= 0 && Reply.Coding == TE_UNKNOWN) Reply.Coding = TE_IDENTITY;
    } else if (upper.starts_with("CONTENT-TYPE:")) {
      FMimeType = value;
    } else if (upper.starts_with("TRANSFER-ENCODING:")) {
      // RFC 9112 section 6.3: chunked frames the body only as the last coding applied; the
      // codings of several lines add up in their order.
      codingSeen = true;
      size_t start = 0;
      while (start <= value.size()) {
        const size_t comma = std::min(value.find(',', start), value.size());
        // RFC 9110 section 5.6.1: empty list elements count for nothing.
        if (std::string coding = Trim(value.substr(start, comma - start)); !coding.empty())
          lastCoding = std::move(coding);
        start = comma + 1;
      }
    } else if (upper.starts_with("CONNECTION:") || upper.starts_with("PROXY-CONNECTION:")) {
      // A proxy may answer for the connection in either field; close in one of them closes.
      if (upper.find("CLOSE") != std::string::npos) Reply.MustClose = true;
      if (upper.find("KEEP-ALIVE") != std::string::npos) Reply.KeepAliveSeen = true;
    }
  }
  if (codingSeen && SameText(lastCoding, "chunked")) Reply.Coding = TE_CHUNKED;
  if (Reply.OneZero && !Reply.KeepAliveSeen) Reply.MustClose = true;
  // RFC 9112 section 6.1: with both chunked and Content-Length the chunks frame the body, and
  // the connection is closed afterwards, as the message may have been crafted to smuggle.
  if (Reply.Coding == TE_CHUNKED && lengthSeen) Reply.MustClose = true;
  // RFC 9112 section 6.3: a transfer coding without chunked leaves the body to the close,
  // whatever Content-Length says.
  if (codingSeen && Reply.Coding != TE_CHUNKED) {
    Reply.Coding = TE_UNKNOWN;
    Reply.MustClose = true;
  }
  return true;
}

bool THTTPSend::ReadReplyBody(const TRequest& Request, TReplyFraming& Reply) {
  bool result = true;
  // RFC 9110 sections 9.3.2, 15.3.5, 15.4.5 and 15.2.2: no body after HEAD, 204, 304 or 101.
  const bool noBody =
      Request.Head || FResultCode == 204 || FResultCode == 304 || FResultCode == 101;
  if (!noBody) {
    switch (Reply.Coding) {
    case TE_UNKNOWN:
      result = ReadUnknown();
      Reply.Framed = false;
      break;
    case TE_IDENTITY:
      result = ReadIdentity(Reply.Expected);
      break;
    case TE_CHUNKED:
      result = ReadChunked();
      break;
    }
  }
  OutputDocument().SetPosition(0);
  return result;
}

// --- bodies --------------------------------------------------------------------------------------

bool THTTPSend::StoreBody(const char* Bytes, int64_t Count) {
  if (Count <= 0) return true;
  TStream& output = OutputDocument();
  if (FOutputStream == nullptr && FDocument.Size() + Count > FMaxDocumentSize) {
    FailFraming(ENOBUFS);
    return false;
  }
  output.Write(Bytes, Count);
  return true;
}

bool THTTPSend::ReadUnknown() {
  for (;;) {
    const std::string packet = FSock->RecvPacket(Timeout());
    if (!StoreBody(packet.data(), static_cast<int64_t>(packet.size()))) return false;
    if (FSock->LastError() != 0) break;
  }
  // The socket reports the peer's orderly close as 104: that is the body's end.
  if (FSock->LastError() == ECONNRESET) {
    FSock->ResetLastError();
    return true;
  }
  return false;
}

bool THTTPSend::ReadIdentity(int64_t Size) {
  if (Size <= 0) return true;
  FDownloadSize = Size;
  // A body announced beyond the ceiling fails before a byte of it is read.
  if (FOutputStream == nullptr && Size > FMaxDocumentSize - FDocument.Size()) {
    FailFraming(ENOBUFS);
    return false;
  }
  TStream& output = OutputDocument();
  output.Seek(0, soEnd);
  // The buffer is one piece, never the size the peer announced.
  std::string buffer(static_cast<size_t>(std::min(Size, kPiece)), '\0');
  while (Size > 0) {
    const int piece = static_cast<int>(std::min<int64_t>(Size, kPiece));
    const int got = FSock->RecvBufferEx(buffer.data(), piece, Timeout());
    // Bytes that arrived before a failure are kept.
    if (got > 0) output.Write(buffer.data(), got);
    if (FSock->LastError() != 0) return false;
    Size -= piece;
  }
  return true;
}

bool THTTPSend::ReadChunked() {
  for (;;) {
    // RFC 9112 section 7.1: chunk-size [ chunk-ext ] CRLF; only LF ends the line.
    std::string line = FSock->RecvDataLine(Timeout(), kChunkLineCeiling);
    if (FSock->LastError() != 0) {
      if (FSock->LastError() == ENOBUFS) FailFraming(ENOBUFS);
      return false;
    }
    std::replace(line.begin(), line.end(), '\r', ' ');
    const std::string sizeText = Trim(SeparateLeft(Trim(SeparateLeft(line, " ")), ";"));
    const int64_t size = ParseChunkSize(sizeText);
    if (size < 0) {
      FailFraming(EINVAL);
      return false;
    }
    if (size == 0) {
      // RFC 9112 section 7.1.2: trailer fields up to the empty line end the message.
      int64_t budget = FMaxHeadSize;
      return SkipHeadLines(budget);
    }
    if (!ReadIdentity(size)) return false;
    // The chunk's data ends with CRLF.
    const std::string end = FSock->RecvDataLine(Timeout(), 3);
    if (FSock->LastError() != 0) {
      if (FSock->LastError() == ENOBUFS) FailFraming(EINVAL);
      return false;
    }
    if (!end.empty()) {
      FailFraming(EINVAL);
      return false;
    }
  }
}

// --- cookies -------------------------------------------------------------------------------------

void THTTPSend::ParseCookies() {
  // Where each name is in the list, built once: a reply with thousands of Set-Cookie lines is
  // read in linear time.
  std::unordered_map<std::string, int> index;
  for (int i = 0; i < FCookies.Count(); ++i)
    index.emplace(LowerCase(Trim(SeparateLeft(FCookies[i], "="))), i);
  for (const std::string& line : FHeaders) {
    if (!StartsText("set-cookie:", line)) continue;
    // RFC 6265 section 5.2: the pair is the text before the first ';', the attributes after it.
    const std::string cookie = SeparateRight(line, ":");
    const std::string pair = Trim(SeparateLeft(cookie, ";"));
    const std::string name = Trim(SeparateLeft(pair, "="));
    const std::string value = Trim(SeparateRight(pair, "="));
    // A control byte would go out in the Cookie line of every later request (RFC 6265 section
    // 4.1.1 allows none), and a cookie past section 6.1's 4096 bytes is more than a client
    // must keep.
    if (!SafeFieldValue(name) || !SafeFieldValue(value) || name.find('\t') != std::string::npos ||
        name.size() + value.size() + 1 > kMaxCookieSize)
      continue;
    bool secure = false;
    for (size_t at = cookie.find(';'); at != std::string::npos; at = cookie.find(';', at + 1)) {
      const size_t end = cookie.find(';', at + 1);
      const std::string attribute = Trim(cookie.substr(at + 1, end - at - 1));
      if (SameText(Trim(SeparateLeft(attribute, "=")), "Secure")) secure = true;
    }
    const std::string key = LowerCase(name);
    if (const auto found = index.find(key); found != index.end()) {
      FCookies[found->second] = name + "=" + value;
    } else {
      // RFC 6265 section 6.1: at least 3000 cookies in all; past that, new ones are not kept.
      if (FCookies.Count() >= kMaxCookies) continue;
      index.emplace(key, FCookies.Add(name + "=" + value));
    }
    if (secure)
      FSecureCookies.insert(key);
    else
      FSecureCookies.erase(key);
  }
}

// --- one-call functions ----------------------------------------------------------------------

bool HttpGetText(std::string_view URL, TStringList& Response) {
  THTTPSend http;
  const bool result = http.HTTPMethod("GET", URL);
  if (result) Response.LoadFromStream(http.Document());
  return result;
}

bool HttpGetBinary(std::string_view URL, TStream& Response) {
  THTTPSend http;
  const bool result = http.HTTPMethod("GET", URL);
  if (result) {
    Response.SetPosition(0);
    http.Document().SaveToStream(Response);
  }
  return result;
}

bool HttpPostBinary(std::string_view URL, TStream& Data) {
  THTTPSend http;
  Data.SetPosition(0);
  http.Document().LoadFromStream(Data);
  http.SetMimeType("Application/octet-stream");
  const bool result = http.HTTPMethod("POST", URL);
  Data.SetSize(0);
  if (result) {
    Data.SetPosition(0);
    http.Document().SaveToStream(Data);
  }
  return result;
}

bool HttpPostURL(std::string_view URL, std::string_view Data, TStream& Response) {
  THTTPSend http;
  http.Document().Write(Data.data(), static_cast<int64_t>(Data.size()));
  http.SetMimeType("application/x-www-form-urlencoded");
  const bool result = http.HTTPMethod("POST", URL);
  if (result) {
    Response.Seek(0, soEnd);
    http.Document().SaveToStream(Response);
  }
  return result;
}

bool HttpPostFile(std::string_view URL, std::string_view FieldName, std::string_view FileName,
                  TStream& Data, TStringList& ResultData) {
  // The stream is read while the body is sent, after one pass that checks the boundary against
  // it (RFC 2046 section 5.1.1); names are escaped as browsers escape form-data names.
  TFormData form;
  form.AddStreamPart("content-disposition: form-data; name=" + QuotedFormName(FieldName) +
                         "; filename=" + QuotedFormName(FileName) +
                         "\r\nContent-Type: Application/octet-string",
                     Data);
  THTTPSend http;
  try {
    http.SetMimeType(form.MimeType());
  } catch (const EBoundaryError&) {
    return false;
  }
  http.SetInputStream(&form);
  const bool result = http.HTTPMethod("POST", URL);
  if (result) ResultData.LoadFromStream(http.Document());
  return result;
}

} // namespace netloom
