#include "net/socket/block_socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "net/base/date_time.h"
#include "net/base/stream.h"
#include "net/base/text_util.h"

namespace netloom {

// The layer's own codes are the system's error numbers on this platform.
static_assert(EAGAIN == 11 && EWOULDBLOCK == 11 && EINPROGRESS == 115 && ECONNRESET == 104 &&
              ETIMEDOUT == 110 && ECONNREFUSED == 111 && ECONNABORTED == 103 && ENOBUFS == 105 &&
              EPROTONOSUPPORT == 93 && EBADF == 9);

namespace {
// One poll() on the descriptor (descriptors of any value work, unlike select()). Error and
// hang-up states count as ready, as select() reports them: the next call then sees the error.
int PollOnce(int Fd, short Events, int Timeout) {
  if (Fd < 0) {
    errno = EBADF;
    return -1;
  }
  pollfd entry = {Fd, Events, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Timeout);
  int wait = Timeout < 0 ? -1 : Timeout;
  int result = ::poll(&entry, 1, wait);
  // A signal that the program handles ends the wait (poll is never restarted, SA_RESTART or
  // not): the wait goes on for the time that is left, so that a program may take SIGTERM without
  // the exchange in hand failing.
  while (result < 0 && errno == EINTR) {
    if (Timeout >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      wait = static_cast<int>(std::max<long long>(left, 0));
    }
    entry.revents = 0;
    result = ::poll(&entry, 1, wait);
  }
  if (result > 0 && (entry.revents & POLLNVAL) != 0) {
    errno = EBADF;
    return -1;
  }
  if (result > 0 && (entry.revents & (Events | POLLERR | POLLHUP)) == 0) return 0;
  return result;
}

// The outcome of a connect that has ended (its socket is writable): 0, or the error that ended
// it (refused, unreachable), which must not surface only at the first read.
int ConnectOutcome(int Fd) {
  int outcome = 0;
  socklen_t length = sizeof(outcome);
  if (getsockopt(Fd, SOL_SOCKET, SO_ERROR, &outcome, &length) != 0) outcome = errno;
  return outcome;
}
} // namespace

namespace {

constexpr int kHostNotFound = 1;
// A packet never holds more than this: WaitingData is capped to it.
constexpr int kMaxPacket = 65536;
// Even with MaxLineLength 0 a terminated read stops collecting here, so that a peer that never
// sends the terminator cannot make the line buffer grow without bound.
constexpr size_t kLineCeiling = size_t{256} << 20;
// Purge drains at most this much; a peer that keeps sending cannot hold a close forever.
constexpr int64_t kPurgeBudget = int64_t{4} << 20;

struct TErrorText {
  int Code;
  const char* Text;
};

constexpr TErrorText kErrorTexts[] = {
    {0, ""},
    {-6, "Valid name, no data record of requested type"},
    {-5, "Disconnect"},
    {-4, "Winsock not initialized"},
    {-3, "Winsock DLL cannot support this application"},
    {-2, "Network subsystem is unusable"},
    {-1, "Too many processes"},
    {1, "Host not found"},
    {2, "Non authoritative - host not found"},
    {3, "Non recoverable error"},
    {4, "Interrupted system call"},
    {9, "Bad file number"},
    {11, "Operation would block"},
    {13, "Permission denied"},
    {14, "Bad address"},
    {22, "Invalid argument"},
    {24, "Too many open files"},
    {36, "File name is too long"},
    {39, "Directory is not empty"},
    {40, "Too many levels of symbolic links"},
    {66, "Too many levels of remote in path"},
    {87, "Too many users"},
    {88, "Socket operation on nonsocket"},
    {89, "Destination address required"},
    {90, "Message too long"},
    {91, "Protocol wrong type for Socket"},
    {92, "Protocol not available"},
    {93, "Protocol not supported"},
    {94, "Socket not supported"},
    {95, "Operation not supported on Socket"},
    {96, "Protocol family not supported"},
    {97, "Address family not supported"},
    {98, "Address already in use"},
    {99, "Can't assign requested address"},
    {100, "Network is down"},
    {101, "Network is unreachable"},
    {102, "Network dropped connection on reset"},
    {103, "Software caused connection abort"},
    {104, "Connection reset by peer"},
    {105, "No Buffer space available"},
    {106, "Socket is already connected"},
    {107, "Socket is not connected"},
    {108, "Can't send after Socket shutdown"},
    {109, "Too many references:can't splice"},
    {110, "Connection timed out"},
    {111, "Connection refused"},
    {112, "Host is down"},
    {113, "No route to host"},
    {114, "Operation already in progress"},
    {115, "Operation now in progress"},
    {116, "Stale NFS file handle"},
    {122, "Disk quota exceeded"},
};
static_assert(std::size(kErrorTexts) == 52);

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// One or more hexadecimal digits with a value of at most FFFF.
bool IsHex16(std::string_view Field) {
  if (Field.empty()) return false;
  unsigned value = 0;
  for (char c : Field) {
    int digit;
    if (IsDigit(c)) {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    value = value * 16 + static_cast<unsigned>(digit);
    if (value > 0xFFFF) return false;
  }
  return true;
}

socklen_t SinLength(const TVarSin& Sin) {
  return Sin.sa.sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

std::string SinIP(const TVarSin& Sin) {
  char text[INET6_ADDRSTRLEN] = "";
  if (Sin.sa.sa_family == AF_INET) {
    inet_ntop(AF_INET, &Sin.sin.sin_addr, text, sizeof(text));
  } else if (Sin.sa.sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &Sin.sin6.sin6_addr, text, sizeof(text));
  }
  return text;
}

int SinPort(const TVarSin& Sin) {
  if (Sin.sa.sa_family == AF_INET) return ntohs(Sin.sin.sin_port);
  if (Sin.sa.sa_family == AF_INET6) return ntohs(Sin.sin6.sin6_port);
  return 0;
}

// RFC 6761 section 6.4: names under "invalid." get an immediate negative answer, without
// asking the resolver.
bool IsInvalidName(std::string_view Name) {
  if (!Name.empty() && Name.back() == '.') Name.remove_suffix(1);
  return SameText(Name, "invalid") ||
         (Name.size() > 8 && SameText(Name.substr(Name.size() - 8), ".invalid"));
}

// The first address of the name in one family from the hosts table and DNS (the system
// resolver reads the hosts table first).
bool LookUp(const std::string& Name, int Family, TVarSin& Sin) {
  if (IsInvalidName(Name)) return false;
  addrinfo hints{};
  hints.ai_family = Family;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(Name.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) return false;
  bool found = false;
  for (addrinfo* item = list; item != nullptr && !found; item = item->ai_next) {
    if (item->ai_family != Family || item->ai_addrlen > sizeof(TVarSin)) continue;
    uint16_t port = Sin.sin.sin_port; // same place in both layouts
    std::memcpy(&Sin, item->ai_addr, item->ai_addrlen);
    Sin.sin.sin_port = port;
    found = true;
  }
  freeaddrinfo(list);
  return found;
}

// Address resolution for IPv4; the port is already in Sin.
int Resolve4(const std::string& IP, TVarSin& Sin) {
  Sin.sin.sin_family = AF_INET;
  if (IP == "0.0.0.0") {
    Sin.sin.sin_addr.s_addr = htonl(INADDR_ANY);
    return 0;
  }
  if (SameText(IP, "localhost")) {
    Sin.sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return 0;
  }
  if (IsIP(IP)) {
    // Decimal fields as written: leading zeros are not octal here.
    uint32_t address = 0;
    size_t i = 0;
    for (int field = 0; field < 4; ++field) {
      unsigned value = 0;
      while (i < IP.size() && IsDigit(IP[i]))
        value = value * 10 + static_cast<unsigned>(IP[i++] - '0');
      ++i; // the dot
      address = address << 8 | value;
    }
    Sin.sin.sin_addr.s_addr = htonl(address);
    return 0;
  }
  return LookUp(IP, AF_INET, Sin) ? 0 : kHostNotFound;
}

// Address resolution for IPv6; the hosts table is consulted only as far as the system
// resolver does for IPv6.
int Resolve6(const std::string& IP, TVarSin& Sin) {
  Sin.sin6.sin6_family = AF_INET6;
  if (IP == "::0") {
    Sin.sin6.sin6_addr = in6addr_any;
    return 0;
  }
  if (SameText(IP, "localhost")) {
    Sin.sin6.sin6_addr = in6addr_loopback;
    return 0;
  }
  if (IsIP6(IP)) {
    size_t percent = IP.find('%');
    std::string address = IP.substr(0, percent);
    if (inet_pton(AF_INET6, address.c_str(), &Sin.sin6.sin6_addr) == 1) {
      if (percent != std::string::npos) {
        Sin.sin6.sin6_scope_id =
            static_cast<uint32_t>(std::stoul(IP.substr(percent + 1), nullptr, 16));
      }
      return 0;
    }
  }
  return LookUp(IP, AF_INET6, Sin) ? 0 : kHostNotFound;
}

} // namespace

// --- exception and text tests
// ----------------------------------------------------------------------

namespace {
std::string ErrorMessageText(int ErrorCode, const std::string& ErrorMessage) {
  return "Netloom TCP/IP Socket error " + std::to_string(ErrorCode) + ": " + ErrorMessage;
}
} // namespace

ESocketError::ESocketError(int ErrorCode, const std::string& ErrorMessage)
    : std::runtime_error(ErrorMessageText(ErrorCode, ErrorMessage)), FErrorCode(ErrorCode),
      FErrorMessage(ErrorMessage) {}

bool IsIP(std::string_view Value) {
  int fields = 0;
  size_t i = 0;
  for (;;) {
    size_t start = i;
    unsigned value = 0;
    while (i < Value.size() && IsDigit(Value[i])) {
      value = value * 10 + static_cast<unsigned>(Value[i] - '0');
      if (value > 255) return false;
      ++i;
    }
    if (i == start) return false;
    ++fields;
    if (i == Value.size()) break;
    if (Value[i] != '.' || fields == 4) return false;
    ++i;
  }
  return fields == 4;
}

bool IsIP6(std::string_view Value) {
  // RFC 4007 section 11: a zone index may follow the address after "%"; here it must be a
  // number (interface names are left to the resolver).
  const size_t percent = Value.find('%');
  if (percent != std::string_view::npos && !IsHex16(Value.substr(percent + 1))) return false;
  const std::string address(Value.substr(0, percent));
  // RFC 4291 section 2.2: the C library's parser knows every text form.
  in6_addr parsed{};
  return inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

// --- life cycle
// ------------------------------------------------------------------------------------

TBlockSocket::TBlockSocket() = default;

TBlockSocket::TBlockSocket(const std::string& /*Stub*/) {}

TBlockSocket::~TBlockSocket() {
  if (!FClosedByOwner) CloseSocket();
}

void TBlockSocket::CreateSocket() {
  if (FFamily == SF_Any || FSocket != -1) return;
  TVarSin sin{};
  sin.sa.sa_family = FFamily == SF_IP6 ? AF_INET6 : AF_INET;
  InternalCreateSocket(sin);
}

void TBlockSocket::CreateSocketByName(const std::string& Value) {
  if (FSocket != -1) return;
  TVarSin sin{};
  if (SetSin(sin, Value, "0") == 0) InternalCreateSocket(sin);
}

void TBlockSocket::InternalCreateSocket(const TVarSin& Sin) {
  FStopFlag = false;
  FRecvCounter = 0;
  FSendCounter = 0;
  FSpeedWindowOpen = false;
  ResetLastError();
  ClearLineBuffer();
  FBinded = false;
  FIP6used = Sin.sa.sa_family == AF_INET6;
  {
    const std::lock_guard<std::mutex> lock(FSocketLock);
    FSocket = ::socket(FIP6used ? AF_INET6 : AF_INET, GetSocketType() | SOCK_CLOEXEC,
                       GetSocketProtocol());
  }
  if (FSocket == -1) FLastError = errno;
  ExceptCheck();
  DoStatus(HR_SocketCreate, FIP6used ? "IPv6" : "IPv4");
  if (FSocket == -1) return;
  ProcessDelayedOptions();
  DoCreateSocket();
}

void TBlockSocket::CloseSocket() {
  AbortSocket();
}

void TBlockSocket::AbortSocket() {
  {
    const std::lock_guard<std::mutex> lock(FSocketLock);
    if (FSocket != -1) ::close(FSocket);
    FSocket = -1;
  }
  FDelayedOptions.clear();
  FFamily = FFamilySave;
  DoStatus(HR_SocketClose, "");
}

void TBlockSocket::Cancel() {
  FCancelled = true;
  FStopFlag = true;
  const std::lock_guard<std::mutex> lock(FSocketLock);
  if (FSocket == -1) return;
  // Dissolving the association (connect to AF_UNSPEC) aborts a TCP connection as a close with
  // a zero linger time would: a reset goes to the peer and the unsent queue is dropped, where a
  // shutdown would still deliver that queue once the peer reads again. The shutdown after it
  // covers a system that refuses the dissolution; both wake a thread blocked on the descriptor,
  // which stays open until that thread closes it. The zero linger time makes that close
  // abortive too.
  const linger abortive{1, 0};
  ::setsockopt(FSocket, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  sockaddr unspecified{};
  unspecified.sa_family = AF_UNSPEC;
  ::connect(FSocket, &unspecified, sizeof unspecified);
  ::shutdown(FSocket, SHUT_RDWR);
}

void TBlockSocket::AbortWithError(int Code) {
  AbortSocket();
  ClearLineBuffer();
  std::string().swap(FBuffer);
  FLastError = Code;
  ExceptCheck();
}

void TBlockSocket::SetSocket(int Value) {
  FRecvCounter = 0;
  FSendCounter = 0;
  {
    const std::lock_guard<std::mutex> lock(FSocketLock);
    FSocket = Value;
  }
  FLocalSin = {};
  FRemoteSin = {};
  socklen_t length = sizeof(FLocalSin);
  getsockname(FSocket, &FLocalSin.sa, &length);
  length = sizeof(FRemoteSin);
  getpeername(FSocket, &FRemoteSin.sa, &length);
  FIP6used = FRemoteSin.sa.sa_family == AF_INET6;
}

void TBlockSocket::SetFamily(TSocketFamily Value) {
  FFamily = Value;
  FFamilySave = Value;
}

// --- addresses
// -------------------------------------------------------------------------------------

int TBlockSocket::SetSin(TVarSin& Sin, const std::string& IP, const std::string& Port) {
  DoStatus(HR_ResolvingBegin, IP + ":" + Port);
  ResetLastError();
  TSocketFamily family = FFamily;
  if (FSocket == -1 && FFamily == SF_Any) {
    if (IsIP(IP)) {
      family = SF_IP4;
    } else if (IsIP6(IP)) {
      family = SF_IP6;
    }
  }
  Sin = {};
  uint16_t port = htons(static_cast<uint16_t>(ResolvePort(Port)));
  auto attempt = [&](TSocketFamily Which) {
    Sin = {};
    Sin.sin.sin_port = port;
    return Which == SF_IP6 ? Resolve6(IP, Sin) : Resolve4(IP, Sin);
  };
  int result;
  if (family == SF_Any) {
    TSocketFamily first = FPreferIP4 ? SF_IP4 : SF_IP6;
    TSocketFamily second = FPreferIP4 ? SF_IP6 : SF_IP4;
    result = attempt(first);
    if (result != 0) result = attempt(second);
  } else {
    result = attempt(family);
  }
  if (result != 0) {
    Sin = {};
    Sin.sin.sin_port = port;
  }
  FLastError = result;
  DoStatus(HR_ResolvingEnd,
           (result == 0 ? SinIP(Sin) : std::string()) + ":" + std::to_string(ntohs(port)));
  return result;
}

void TBlockSocket::Bind(const std::string& IP, const std::string& Port) {
  ResetLastError();
  if (FSocket == -1 && FFamily == SF_Any && IP == "0.0.0.0" && Port == "0") return;
  TVarSin sin{};
  if (SetSin(sin, IP, Port) == 0) {
    if (FSocket == -1) InternalCreateSocket(sin);
    SockCheck(::bind(FSocket, &sin.sa, SinLength(sin)));
    socklen_t length = sizeof(FLocalSin);
    FLocalSin = {};
    getsockname(FSocket, &FLocalSin.sa, &length);
    ClearLineBuffer();
    FBinded = true;
  }
  ExceptCheck();
  DoStatus(HR_Bind, IP + ":" + Port);
}

void TBlockSocket::Connect(const std::string& IP, const std::string& Port) {
  if (FCancelled) {
    FLastError = ECONNABORTED;
    ExceptCheck();
    return;
  }
  TVarSin sin{};
  if (SetSin(sin, IP, Port) == 0) {
    if (FSocket == -1) InternalCreateSocket(sin);
    if (FConnectionTimeout > 0) {
      bool blocking = !FNonBlockMode;
      SetNonBlockMode(true);
      int code = SockCheck(::connect(FSocket, &sin.sa, SinLength(sin)));
      if (code == EINPROGRESS || code == EWOULDBLOCK) {
        FLastError = CanWrite(FConnectionTimeout) ? ConnectOutcome(FSocket) : ETIMEDOUT;
      }
      SetNonBlockMode(!blocking);
    } else {
      // A handled signal that ends a blocking connect leaves the attempt going on (POSIX
      // connect, EINTR): its outcome is waited for, as after a non-blocking connect.
      if (SockCheck(::connect(FSocket, &sin.sa, SinLength(sin))) == EINTR) {
        FLastError = PollOnce(FSocket, POLLOUT, -1) < 0 ? errno : ConnectOutcome(FSocket);
      }
    }
    if (FLastError == 0) {
      socklen_t length = sizeof(FLocalSin);
      FLocalSin = {};
      getsockname(FSocket, &FLocalSin.sa, &length);
      length = sizeof(FRemoteSin);
      FRemoteSin = {};
      getpeername(FSocket, &FRemoteSin.sa, &length);
    }
    ClearLineBuffer();
    FSpeedWindowOpen = false;
  }
  ExceptCheck();
  DoStatus(HR_Connect, IP + ":" + Port);
}

void TBlockSocket::Listen() {
  SockCheck(::listen(FSocket, 1024));
  socklen_t length = sizeof(FLocalSin);
  FLocalSin = {};
  getsockname(FSocket, &FLocalSin.sa, &length);
  ExceptCheck();
  DoStatus(HR_Listen, "");
}

int TBlockSocket::Accept() {
  TVarSin remote{};
  socklen_t length = sizeof(remote);
  int result = ::accept4(FSocket, &remote.sa, &length, SOCK_CLOEXEC);
  SockCheck(result);
  if (result != -1) FRemoteSin = remote;
  ExceptCheck();
  DoStatus(HR_Accept, "");
  return result;
}

std::string TBlockSocket::GetLocalSinIP() {
  return SinIP(FLocalSin);
}
std::string TBlockSocket::GetRemoteSinIP() {
  return SinIP(FRemoteSin);
}
int TBlockSocket::GetLocalSinPort() {
  return SinPort(FLocalSin);
}
int TBlockSocket::GetRemoteSinPort() {
  return SinPort(FRemoteSin);
}

std::string TBlockSocket::ResolveName(const std::string& Name) {
  TStringList list;
  ResolveNameToIP(Name, list);
  return list[0];
}

void TBlockSocket::ResolveNameToIP(const std::string& Name, TStringList& IPList) {
  IPList.Clear();
  bool want4 = FFamily != SF_IP6;
  bool want6 = FFamily != SF_IP4;
  auto add = [&](const std::string& IP) {
    if (IPList.IndexOf(IP) < 0) IPList.Add(IP);
  };
  if (SameText(Name, "localhost")) {
    if (want4) add("127.0.0.1");
    if (want6) add("::1");
  } else if (!IsInvalidName(Name)) {
    for (int family : {AF_INET, AF_INET6}) {
      if ((family == AF_INET && !want4) || (family == AF_INET6 && !want6)) continue;
      TVarSin sin{};
      if (family == AF_INET ? IsIP(Name) || Name == "0.0.0.0" : IsIP6(Name)) {
        if ((family == AF_INET ? Resolve4(Name, sin) : Resolve6(Name, sin)) == 0) add(SinIP(sin));
        continue;
      }
      addrinfo hints{};
      hints.ai_family = family;
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* list = nullptr;
      if (getaddrinfo(Name.c_str(), nullptr, &hints, &list) != 0) continue;
      for (addrinfo* item = list; item != nullptr; item = item->ai_next) {
        if (item->ai_family != family || item->ai_addrlen > sizeof(TVarSin)) continue;
        std::memcpy(&sin, item->ai_addr, item->ai_addrlen);
        add(SinIP(sin));
      }
      freeaddrinfo(list);
    }
  }
  if (IPList.Empty()) IPList.Add("0.0.0.0");
}

int TBlockSocket::ResolvePort(const std::string& Port) {
  int value = 0;
  bool digits = !Port.empty() && Port.size() <= 9;
  for (char c : Port)
    digits = digits && IsDigit(c);
  if (digits) value = std::stoi(Port);
  if (value != 0) return value & 0xFFFF;
  const char* protocol = nullptr;
  if (GetSocketProtocol() == IPPROTO_TCP) protocol = "tcp";
  if (GetSocketProtocol() == IPPROTO_UDP) protocol = "udp";
  servent entry{};
  servent* found = nullptr;
  char buffer[1024];
  if (getservbyname_r(Port.c_str(), protocol, &entry, buffer, sizeof(buffer), &found) == 0 &&
      found != nullptr) {
    return ntohs(static_cast<uint16_t>(found->s_port));
  }
  return 0;
}

std::string TBlockSocket::ResolveIPToName(const std::string& IP) {
  std::string address = IP;
  if (!IsIP(address) && !IsIP6(address)) address = ResolveName(address);
  TVarSin sin{};
  if ((IsIP(address) ? Resolve4(address, sin) : Resolve6(address, sin)) != 0) return IP;
  char host[NI_MAXHOST];
  if (getnameinfo(&sin.sa, SinLength(sin), host, sizeof(host), nullptr, 0, NI_NAMEREQD) != 0) {
    return IP;
  }
  return host;
}

std::string TBlockSocket::LocalName() {
  char name[256] = "";
  if (gethostname(name, sizeof(name) - 1) != 0 || name[0] == 0) return "127.0.0.1";
  return name;
}

// --- hooks
// -----------------------------------------------------------------------------------------

void TBlockSocket::DoStatus(THookSocketReason Reason, const std::string& Value) {
  if (FOnStatus) FOnStatus(*this, Reason, Value);
}

void TBlockSocket::DoReadFilter(void* Buffer, int& Length) {
  if (!FOnReadFilter || Length <= 0) return;
  std::string bytes(static_cast<const char*>(Buffer), static_cast<size_t>(Length));
  FOnReadFilter(*this, bytes);
  // The buffer cannot grow: a longer result is cut to the count read.
  if (bytes.size() > static_cast<size_t>(Length)) bytes.resize(static_cast<size_t>(Length));
  std::memcpy(Buffer, bytes.data(), bytes.size());
  Length = static_cast<int>(bytes.size());
}

void TBlockSocket::DoCreateSocket() {
  if (FOnCreateSocket) FOnCreateSocket(*this);
}

void TBlockSocket::DoHeartbeat() {
  if (FOnHeartbeat && FHeartbeatRate != 0) FOnHeartbeat(*this);
}

void TBlockSocket::DoMonitor(bool Writing, const void* Buffer, int Len) {
  if (FOnMonitor) FOnMonitor(*this, Writing, Buffer, Len);
}

bool TBlockSocket::TestStopFlag() {
  DoHeartbeat();
  if (DeadlinePassed()) {
    FLastError = ETIMEDOUT;
    ExceptCheck();
    return true;
  }
  if (FCancelled) {
    FLastError = ECONNABORTED;
    ExceptCheck();
    return true;
  }
  if (!FStopFlag) return false;
  FStopFlag = false;
  FLastError = ECONNABORTED;
  ExceptCheck();
  return true;
}

int TBlockSocket::WithinDeadline(int Timeout) const {
  if (!FHasDeadline) return Timeout;
  const long long left = std::max<long long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(FDeadline - TWaitClock::TClock::now())
          .count(),
      0);
  return Timeout < 0 || left < Timeout ? static_cast<int>(std::min<long long>(left, INT32_MAX))
                                       : Timeout;
}

void TBlockSocket::LimitBandwidth(int Length, int MaxB, uint32_t& Next) {
  if (FStopFlag || MaxB <= 0) return;
  uint32_t now = GetTick();
  if (now < Next) {
    uint32_t wait = TickDelta(now, Next);
    if (FOnStatus) DoStatus(HR_Wait, std::to_string(wait));
    std::this_thread::sleep_for(std::chrono::milliseconds(wait % 250));
    for (uint32_t i = 0; i < wait / 250 && !FStopFlag; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }
  Next = GetTick() + static_cast<uint32_t>(static_cast<double>(Length) / MaxB * 1000);
}

void TBlockSocket::AfterRecv(void* Buffer, int& Length) {
  if (!FSpeedWindowOpen) {
    FSpeedWindowOpen = true;
    FSpeedWindowStart = TWaitClock::TClock::now();
    FSpeedWindowBase = FRecvCounter;
  }
  FRecvCounter += Length;
  if (FOnStatus) DoStatus(HR_ReadCount, std::to_string(Length));
  DoMonitor(false, Buffer, Length);
  DoReadFilter(Buffer, Length);
}

void TBlockSocket::AfterSend(int Count) {
  // A write starts a new exchange: the low-speed window opens again with the reply's first byte.
  FSpeedWindowOpen = false;
  FSendCounter += Count;
  if (FOnStatus) DoStatus(HR_WriteCount, std::to_string(Count));
}

// --- sending
// ---------------------------------------------------------------------------------------

int TBlockSocket::SendBuffer(const void* Buffer, int Length) {
  if (TestStopFlag()) return 0;
  ResetLastError();
  DoMonitor(true, Buffer, Length);
  const char* bytes = static_cast<const char*>(Buffer);
  int chunk = FSendMaxChunk > 0 ? FSendMaxChunk : 65536;
  int sent = 0;
  while (sent < Length) {
    int piece = std::min(chunk, Length - sent);
    LimitSendBandwidth(piece);
    int result = TransportSend(bytes + sent, piece);
    if (result == 0) {
      // No room (a non-blocking descriptor, or TLS): the same bytes again once there is.
      if (CanWrite(FNonblockSendTimeout)) continue;
      if (FLastError == 0) FLastError = ETIMEDOUT;
    }
    if (result <= 0 || FLastError != 0) break;
    sent += result;
    AfterSend(result);
  }
  ExceptCheck();
  return sent;
}

void TBlockSocket::SendByte(uint8_t Data) {
  SendBuffer(&Data, 1);
}

int TBlockSocket::SendString(std::string_view Data) {
  return SendBuffer(Data.data(), static_cast<int>(Data.size()));
}

namespace {
std::string LittleEndian32(uint32_t Value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i)
    bytes[static_cast<size_t>(i)] = static_cast<char>(Value >> (8 * i));
  return bytes;
}
std::string BigEndian32(uint32_t Value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) {
    bytes[static_cast<size_t>(i)] = static_cast<char>(Value >> (8 * (3 - i)));
  }
  return bytes;
}
uint32_t FromLittleEndian32(std::string_view Bytes) {
  uint32_t value = 0;
  for (size_t i = Bytes.size(); i-- > 0;)
    value = value << 8 | static_cast<uint8_t>(Bytes[i]);
  return value;
}
} // namespace

void TBlockSocket::SendInteger(int32_t Data) {
  SendString(LittleEndian32(static_cast<uint32_t>(Data)));
}

void TBlockSocket::SendBlock(std::string_view Data) {
  std::string block = LittleEndian32(static_cast<uint32_t>(Data.size()));
  block.append(Data);
  SendString(block);
}

void TBlockSocket::InternalSendStream(TStream& Stream, bool WithSize, bool Indy) {
  int64_t remaining = Stream.Size() - Stream.Position();
  if (remaining < 0) remaining = 0;
  std::string prefix;
  if (WithSize) {
    auto count = static_cast<uint32_t>(remaining);
    prefix = Indy ? BigEndian32(count) : LittleEndian32(count);
  }
  int chunk = FSendMaxChunk > 0 ? FSendMaxChunk : 65536;
  std::string piece;
  for (;;) {
    piece.resize(static_cast<size_t>(chunk));
    int64_t got = Stream.Read(piece.data(), chunk);
    piece.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
    if (!prefix.empty()) {
      piece.insert(0, prefix);
      prefix.clear();
    }
    if (piece.empty()) break;
    SendString(piece);
    if (FLastError != 0) break;
  }
}

void TBlockSocket::SendStreamRaw(TStream& Stream) {
  InternalSendStream(Stream, false, false);
}
void TBlockSocket::SendStream(TStream& Stream) {
  InternalSendStream(Stream, true, false);
}
void TBlockSocket::SendStreamBE(TStream& Stream) {
  InternalSendStream(Stream, true, true);
}

// --- receiving
// -------------------------------------------------------------------------------------

int TBlockSocket::RecvBuffer(void* Buffer, int Length) {
  if (TestStopFlag()) return 0;
  ResetLastError();
  if (Length <= 0) return 0;
  LimitRecvBandwidth(Length);
  int result = TransportRecv(Buffer, Length);
  ExceptCheck();
  if (result > 0) AfterRecv(Buffer, result);
  return std::max(result, 0);
}

int TBlockSocket::TransportRecv(void* Buffer, int Length) {
  int result = 0;
  // A handled signal may end the call before any byte came: it is made again.
  do {
    result = static_cast<int>(::recv(FSocket, Buffer, static_cast<size_t>(Length), MSG_NOSIGNAL));
  } while (result < 0 && errno == EINTR);
  if (result == 0) {
    FLastError = ECONNRESET; // orderly close by the peer
    return -1;
  }
  SockCheck(result);
  return result;
}

int TBlockSocket::TransportSend(const void* Buffer, int Length) {
  // MSG_NOSIGNAL: a peer that went away gives EPIPE, not a signal that ends the program. A
  // handled signal that ends the call before any byte went is no failure: it is made again.
  int result = 0;
  do {
    result = static_cast<int>(::send(FSocket, Buffer, static_cast<size_t>(Length), MSG_NOSIGNAL));
  } while (result < 0 && errno == EINTR);
  if (SockCheck(result) == EWOULDBLOCK) {
    ResetLastError();
    return 0;
  }
  return result;
}

std::string& TBlockSocket::LineBuffer() {
  CompactLineBuffer();
  // The caller may change the bytes through the reference: the next search starts afresh.
  FScanPos = 0;
  return FBuffer;
}

void TBlockSocket::SetLineBuffer(std::string Value) {
  FBuffer = std::move(Value);
  FBufferPos = 0;
  FScanPos = 0;
}

void TBlockSocket::ClearLineBuffer() {
  FBuffer.clear();
  FBufferPos = 0;
  FScanPos = 0;
  FLastCR = false;
  FLastLF = false;
}

void TBlockSocket::CompactLineBuffer() {
  if (FBufferPos == 0) return;
  FBuffer.erase(0, FBufferPos);
  FScanPos -= std::min(FScanPos, FBufferPos);
  FBufferPos = 0;
}

std::string TBlockSocket::TakeLineBuffer() {
  std::string result;
  if (FBufferPos == 0) {
    result.swap(FBuffer);
  } else {
    result.assign(FBuffer, FBufferPos);
    FBuffer.clear();
  }
  FBufferPos = 0;
  FScanPos = 0;
  return result;
}

void TBlockSocket::TakeLineEndMarks(size_t From) {
  if (!FConvertLineEnd || From >= FBuffer.size()) return;
  // The lone CR (LF) that ended the previous line was the last byte of its packet; the LF (CR)
  // that completes it, arriving first in this one, belongs to that line end.
  if (FLastCR && FBuffer[From] == '\n') {
    FBuffer.erase(From, 1);
  } else if (FLastLF && FBuffer[From] == '\r') {
    FBuffer.erase(From, 1);
  }
  FLastCR = false;
  FLastLF = false;
}

int TBlockSocket::WaitPacket(const TWaitClock& Clock, int Timeout) {
  if (TestStopFlag()) return 0;
  ResetLastError();
  for (;;) {
    int count = WaitingData();
    if (count > 0) return count;
    if (!LowSpeedAllows(Timeout)) break;
    int wait = Clock.NextWait();
    // A wait never outlasts the current low-speed window, which is judged when it has passed.
    bool windowFirst = false;
    if (FLowSpeedLimit > 0 && FSpeedWindowOpen && Timeout >= 0) {
      const long long left = Timeout - TWaitClock::Elapsed(FSpeedWindowStart);
      if (wait < 0 || left < wait) {
        wait = static_cast<int>(std::max<long long>(left, 0));
        windowFirst = true;
      }
    }
    if (CanRead(wait)) {
      count = WaitingData();
      // Readable with nothing to read: the peer closed the connection.
      if (count == 0) FLastError = ECONNRESET;
      break;
    }
    // Not readable in time (or the wait failed): a time-out, unless only a low-speed window ran
    // out, which is judged on the next turn.
    if (FLastError != 0 || !windowFirst) {
      FLastError = ETIMEDOUT;
      break;
    }
  }
  return FLastError == 0 ? WaitingData() : 0;
}

bool TBlockSocket::LowSpeedAllows(int Timeout) {
  if (FLowSpeedLimit <= 0 || !FSpeedWindowOpen || Timeout < 0) return true;
  if (TWaitClock::Elapsed(FSpeedWindowStart) < Timeout) return true;
  if (FRecvCounter - FSpeedWindowBase < FLowSpeedLimit) {
    FLastError = ETIMEDOUT;
    return false;
  }
  FSpeedWindowStart = TWaitClock::TClock::now();
  FSpeedWindowBase = FRecvCounter;
  return true;
}

int TBlockSocket::ReadPacket(int Count) {
  if (FBufferPos == FBuffer.size()) {
    FBuffer.clear();
    FBufferPos = 0;
    FScanPos = 0;
  }
  const size_t old = FBuffer.size();
  const int size = std::clamp(PacketSize(Count), 1, kMaxPacket);
  if (FPacket.size() < static_cast<size_t>(size)) FPacket.resize(static_cast<size_t>(size));
  int got = RecvBuffer(FPacket.data(), size);
  if (got > 0) FBuffer.append(FPacket.data(), static_cast<size_t>(got));
  TakeLineEndMarks(old);
  return FLastError != 0 ? -1 : got;
}

int TBlockSocket::AppendPacket(const TWaitClock& Clock, int Timeout) {
  for (;;) {
    int count = WaitPacket(Clock, Timeout);
    if (count <= 0) return 0;
    // A TLS transport may have found only part of a record: wait for the rest.
    if (int got = ReadPacket(count); got != 0) return std::max(got, 0);
  }
}

std::string TBlockSocket::RecvPacket(int Timeout) {
  ResetLastError();
  if (FBufferPos == FBuffer.size()) {
    AppendPacket(TWaitClock(Timeout, false), Timeout);
  } else {
    TakeLineEndMarks(FBufferPos);
  }
  std::string result = TakeLineBuffer();
  ExceptCheck();
  return result;
}

std::string TBlockSocket::RecvTerminated(int Timeout, std::string_view Terminator) {
  return ReadTerminated(Timeout, Terminator,
                        FMaxLineLength > 0 ? static_cast<size_t>(FMaxLineLength) : kLineCeiling);
}

std::string TBlockSocket::RecvDataLine(int Timeout, size_t MaxLength) {
  std::string line = ReadTerminated(Timeout, "\n", std::min(MaxLength, kLineCeiling));
  if (FLastError != 0) return {};
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string TBlockSocket::ReadTerminated(int Timeout, std::string_view Terminator, size_t Ceiling) {
  ResetLastError();
  std::string result;
  if (Terminator.empty()) return result;
  bool lineEndMode = FConvertLineEnd && Terminator == "\r\n";
  const TWaitClock clock(Timeout, !FInterPacketTimeout);
  // A search left unfinished by an earlier call resumes where it stopped, provided it looked
  // for the same terminator.
  if (FScanTerminator != Terminator || FScanLineEnd != lineEndMode) {
    FScanTerminator.assign(Terminator);
    FScanLineEnd = lineEndMode;
    FScanPos = FBufferPos;
  }
  bool first = true;
  size_t found = std::string::npos;
  size_t endLength = 0;
  for (;;) {
    if (first && FBufferPos < FBuffer.size()) {
      TakeLineEndMarks(FBufferPos);
    } else {
      AppendPacket(clock, Timeout);
      ExceptCheck();
      if (FLastError != 0) break;
    }
    first = false;
    size_t from = std::clamp(FScanPos, FBufferPos, FBuffer.size());
    std::string_view rest(FBuffer.data() + from, FBuffer.size() - from);
    if (lineEndMode) {
      // The first CR or LF, found with two bounded memchr() passes (the CR search stops at the
      // LF); the byte after it tells a two-byte line end from a lone one.
      const char* start = rest.data();
      const auto* lf = static_cast<const char*>(std::memchr(start, '\n', rest.size()));
      size_t limit = lf != nullptr ? static_cast<size_t>(lf - start) : rest.size();
      const auto* cr = static_cast<const char*>(std::memchr(start, '\r', limit));
      const char* lineEnd = cr != nullptr ? cr : lf;
      if (lineEnd != nullptr) {
        // CR LF or LF CR is one line end, as PosCRLF reads it (without building its string).
        const char other = *lineEnd == '\r' ? '\n' : '\r';
        const char* end = rest.data() + rest.size();
        found = static_cast<size_t>(lineEnd - FBuffer.data());
        endLength = lineEnd + 1 < end && lineEnd[1] == other ? 2 : 1;
      }
      FScanPos = FBuffer.size();
    } else {
      size_t position = rest.find(Terminator);
      if (position != std::string_view::npos) {
        found = from + position;
        endLength = Terminator.size();
      }
      // Resume where an occurrence cut by the packet's end could still begin.
      FScanPos = std::max(from, FBuffer.size() - std::min(FBuffer.size(), Terminator.size() - 1));
    }
    // The bound applies to what this line took: its bytes and line end, or everything collected
    // while no line end is in sight (bytes of later lines in the same packet do not count).
    size_t taken = (found != std::string::npos ? found + endLength : FBuffer.size()) - FBufferPos;
    if (taken > Ceiling) FLastError = ENOBUFS;
    if (found != std::string::npos || FLastError != 0) break;
  }
  if (found != std::string::npos) {
    if (lineEndMode) {
      char endByte = FBuffer[found];
      FLastCR = endLength == 1 && endByte == '\r';
      FLastLF = endLength == 1 && endByte == '\n';
    }
    result = std::string(FBuffer.data() + FBufferPos, found - FBufferPos);
    FBufferPos = found + endLength;
    FScanPos = FBufferPos;
    if (FBufferPos == FBuffer.size()) {
      FBuffer.clear();
      FBufferPos = 0;
      FScanPos = 0;
      if (FBuffer.capacity() > (size_t{1} << 20)) std::string().swap(FBuffer);
    } else if (FBufferPos >= FBuffer.size() - FBufferPos) {
      // Dropping the handed-out front costs no more than what was handed out.
      CompactLineBuffer();
    }
  }
  ExceptCheck();
  return result;
}

std::string TBlockSocket::RecvString(int Timeout) {
  std::string line = RecvTerminated(Timeout, "\r\n");
  if (FLastError != 0) line.clear();
  return line;
}

int TBlockSocket::RecvBufferEx(void* Buffer, int Len, int Timeout) {
  return ReadExact(Buffer, Len, TWaitClock(Timeout, !FInterPacketTimeout), Timeout);
}

int TBlockSocket::ReadExact(void* Buffer, int Len, const TWaitClock& Clock, int Timeout) {
  ResetLastError();
  if (Len <= 0) return 0;
  auto* target = static_cast<char*>(Buffer);
  int stored = 0;
  for (;;) {
    if (FBufferPos < FBuffer.size()) {
      TakeLineEndMarks(FBufferPos);
    } else {
      // A packet that fits goes straight into the caller's buffer; a larger one goes through
      // the line buffer, which keeps what does not fit.
      int count = WaitPacket(Clock, Timeout);
      if (count > 0) {
        const int size = std::clamp(PacketSize(count), 1, kMaxPacket);
        if (size <= Len - stored && !FLastCR && !FLastLF) {
          stored += RecvBuffer(target + stored, size);
        } else {
          ReadPacket(count);
        }
      }
      ExceptCheck();
    }
    if (FLastError != 0) break;
    size_t take = std::min(FBuffer.size() - FBufferPos, static_cast<size_t>(Len - stored));
    if (take > 0) {
      std::memcpy(target + stored, FBuffer.data() + FBufferPos, take);
      stored += static_cast<int>(take);
      FBufferPos += take;
      FScanPos = FBufferPos;
      if (FBufferPos == FBuffer.size()) {
        FBuffer.clear();
        FBufferPos = 0;
        FScanPos = 0;
      }
    }
    if (stored >= Len) break;
  }
  return stored;
}

std::string TBlockSocket::RecvBufferStr(int Len, int Timeout) {
  ResetLastError();
  std::string result;
  if (Len <= 0) return result;
  // The length may come from the peer (RecvBlock): the string grows with what arrives, in
  // steps of at most a packet, so an announced 2 GiB costs nothing until the bytes are there.
  const TWaitClock clock(Timeout, !FInterPacketTimeout);
  while (static_cast<int>(result.size()) < Len) {
    const size_t have = result.size();
    const int step = std::min(Len - static_cast<int>(have), kMaxPacket);
    result.resize(have + static_cast<size_t>(step));
    const int stored = ReadExact(result.data() + have, step, clock, Timeout);
    result.resize(have + static_cast<size_t>(std::max(stored, 0)));
    if (FLastError != 0) return {};
  }
  return result;
}

uint8_t TBlockSocket::RecvByte(int Timeout) {
  ResetLastError();
  uint8_t result = 0;
  if (FBufferPos == FBuffer.size()) {
    AppendPacket(TWaitClock(Timeout, false), Timeout);
    ExceptCheck();
  } else {
    TakeLineEndMarks(FBufferPos);
  }
  if (FLastError == 0 && FBufferPos < FBuffer.size()) {
    result = static_cast<uint8_t>(FBuffer[FBufferPos++]);
    FScanPos = std::max(FScanPos, FBufferPos);
  }
  ExceptCheck();
  return result;
}

int32_t TBlockSocket::RecvInteger(int Timeout) {
  std::string bytes = RecvBufferStr(4, Timeout);
  if (FLastError != 0) return 0;
  return static_cast<int32_t>(FromLittleEndian32(bytes));
}

std::string TBlockSocket::RecvBlock(int Timeout) {
  int32_t length = RecvInteger(Timeout);
  if (FLastError != 0) return {};
  return RecvBufferStr(length, Timeout);
}

void TBlockSocket::RecvStreamRaw(TStream& Stream, int Timeout) {
  for (;;) {
    std::string packet = RecvPacket(Timeout);
    if (FLastError != 0) break;
    Stream.Write(packet.data(), static_cast<int64_t>(packet.size()));
  }
}

void TBlockSocket::RecvStreamSize(TStream& Stream, int Timeout, int64_t Size) {
  ResetLastError();
  int chunk = FSendMaxChunk > 0 ? FSendMaxChunk : 65536;
  while (Size > 0) {
    int piece = static_cast<int>(std::min<int64_t>(Size, chunk));
    std::string bytes = RecvBufferStr(piece, Timeout);
    if (FLastError != 0) return;
    Stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    Size -= piece;
  }
}

void TBlockSocket::RecvStream(TStream& Stream, int Timeout) {
  int32_t size = RecvInteger(Timeout);
  if (FLastError == 0) RecvStreamSize(Stream, Timeout, static_cast<uint32_t>(size));
}

void TBlockSocket::RecvStreamBE(TStream& Stream, int Timeout) {
  int32_t size = RecvInteger(Timeout);
  if (FLastError == 0) RecvStreamSize(Stream, Timeout, static_cast<uint32_t>(SwapBytes(size)));
}

int TBlockSocket::PeekBuffer(void* Buffer, int Length) {
  if (Length <= 0) return 0;
  auto result = static_cast<int>(
      ::recv(FSocket, Buffer, static_cast<size_t>(Length), MSG_PEEK | MSG_NOSIGNAL));
  SockCheck(result);
  ExceptCheck();
  return result;
}

uint8_t TBlockSocket::PeekByte(int Timeout) {
  ResetLastError();
  // Bytes already in the line buffer come before anything still in the system's buffer.
  if (FBufferPos < FBuffer.size()) return static_cast<uint8_t>(FBuffer[FBufferPos]);
  uint8_t result = 0;
  if (CanRead(Timeout)) {
    auto got = ::recv(FSocket, &result, 1, MSG_PEEK | MSG_NOSIGNAL);
    if (got == 0) {
      FLastError = ECONNRESET;
    } else {
      SockCheck(static_cast<int>(got));
    }
  } else {
    FLastError = ETIMEDOUT;
  }
  ExceptCheck();
  return result;
}

// --- waiting and state
// -----------------------------------------------------------------------------

int TBlockSocket::WaitingData() {
  if (FSocket == -1) return 0;
  int count = TransportPending();
  if (count <= 0 && ::ioctl(FSocket, FIONREAD, &count) != 0) return 0;
  return std::clamp(count, 0, kMaxPacket);
}

int TBlockSocket::WaitingDataEx() {
  if (FBufferPos < FBuffer.size()) return static_cast<int>(FBuffer.size() - FBufferPos);
  return WaitingData();
}

bool TBlockSocket::InternalCanRead(int Timeout) {
  int result = PollOnce(FSocket, POLLIN, WithinDeadline(Timeout));
  return SockCheck(result) == 0 && result > 0;
}

bool TBlockSocket::InternalCanWrite(int Timeout) {
  int result = PollOnce(FSocket, POLLOUT, WithinDeadline(Timeout));
  return SockCheck(result) == 0 && result > 0;
}

bool TBlockSocket::CanRead(int Timeout) {
  int first = Timeout;
  int slices = 0;
  if (FHeartbeatRate != 0 && Timeout != -1) {
    first = Timeout % FHeartbeatRate;
    slices = Timeout / FHeartbeatRate;
  }
  bool ready = InternalCanRead(first);
  for (int i = 0; !ready && i <= slices; ++i) {
    DoHeartbeat();
    if (FStopFlag) {
      FStopFlag = false;
      break;
    }
    ready = InternalCanRead(FHeartbeatRate);
  }
  ExceptCheck();
  if (ready) DoStatus(HR_CanRead, "");
  return ready;
}

bool TBlockSocket::CanReadEx(int Timeout) {
  if (FBufferPos < FBuffer.size()) return true;
  return CanRead(Timeout);
}

bool TBlockSocket::CanWrite(int Timeout) {
  int first = Timeout;
  int slices = 0;
  if (FHeartbeatRate != 0 && Timeout != -1) {
    first = Timeout % FHeartbeatRate;
    slices = Timeout / FHeartbeatRate;
  }
  bool ready = InternalCanWrite(first);
  for (int i = 0; !ready && i <= slices; ++i) {
    DoHeartbeat();
    if (FStopFlag) {
      FStopFlag = false;
      break;
    }
    ready = InternalCanWrite(FHeartbeatRate);
  }
  ExceptCheck();
  if (ready) DoStatus(HR_CanWrite, "");
  return ready;
}

void TBlockSocket::Purge() {
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  try {
    int64_t drained = 0;
    while ((FBufferPos < FBuffer.size() || WaitingData() > 0) && drained < kPurgeBudget) {
      drained += static_cast<int64_t>(RecvPacket(0).size());
      if (FLastError != 0) break;
    }
  } catch (...) {
    // A close never fails on what was left unread.
  }
  ResetLastError();
}

// --- errors
// ----------------------------------------------------------------------------------------

void TBlockSocket::ResetLastError() {
  FLastError = 0;
  FLastErrorDesc.clear();
}

int TBlockSocket::SockCheck(int SockResult) {
  int error = errno;
  ResetLastError();
  if (SockResult == -1) {
    FLastError = error;
    FLastErrorDesc = GetErrorDescEx();
  }
  return FLastError;
}

void TBlockSocket::ExceptCheck() {
  // Whatever a cancelled connection's shutdown made the operation see (EPIPE, a close by the
  // peer, a wait that woke with nothing), the cause is the cancel.
  if (FCancelled && FLastError != 0 && FLastError != EINPROGRESS && FLastError != EWOULDBLOCK)
    FLastError = ECONNABORTED;
  if (FLastError == 0) {
    FLastErrorDesc.clear(); // the text of 0 is empty
    return;
  }
  FLastErrorDesc = GetErrorDescEx();
  if (FLastError == 0 || FLastError == EINPROGRESS || FLastError == EWOULDBLOCK) return;
  DoStatus(HR_Error, std::to_string(FLastError) + "," + FLastErrorDesc);
  if (FRaiseExcept) throw ESocketError(FLastError, FLastErrorDesc);
}

std::string TBlockSocket::GetErrorDesc(int ErrorCode) {
  for (const TErrorText& entry : kErrorTexts) {
    if (entry.Code == ErrorCode) return entry.Text;
  }
  return "Other Winsock error (" + std::to_string(ErrorCode) + ")";
}

std::string TBlockSocket::GetErrorDescEx() {
  return GetErrorDesc(FLastError);
}

// --- options
// ---------------------------------------------------------------------------------------

void TBlockSocket::SetDelayedOption(const TSocketOption& Value) {
  if (FSocket == -1) {
    FDelayedOptions.push_back(Value);
  } else {
    SetOption(Value);
  }
}

void TBlockSocket::ProcessDelayedOptions() {
  std::vector<TSocketOption> options;
  options.swap(FDelayedOptions);
  for (const TSocketOption& option : options)
    SetOption(option);
}

void TBlockSocket::SetOption(const TSocketOption& Value) {
  // The system's answer is ignored: an option the platform refuses leaves the default.
  auto set = [this](int Level, int Name, const auto& Data) {
    setsockopt(FSocket, Level, Name, &Data, sizeof(Data));
  };
  auto duration = [](int Milliseconds) {
    timeval tv{};
    tv.tv_sec = Milliseconds / 1000;
    tv.tv_usec = (Milliseconds % 1000) * 1000;
    return tv;
  };
  int flag = Value.Enabled ? 1 : 0;
  switch (Value.Option) {
  case SOT_Linger: {
    linger data{};
    data.l_onoff = flag;
    data.l_linger = Value.Value / 1000;
    set(SOL_SOCKET, SO_LINGER, data);
    break;
  }
  case SOT_RecvBuff:
    set(SOL_SOCKET, SO_RCVBUF, Value.Value);
    break;
  case SOT_SendBuff:
    set(SOL_SOCKET, SO_SNDBUF, Value.Value);
    break;
  case SOT_NonBlock: {
    FNonBlockMode = Value.Enabled;
    int flags = fcntl(FSocket, F_GETFL);
    if (flags != -1) {
      fcntl(FSocket, F_SETFL, FNonBlockMode ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
    }
    break;
  }
  case SOT_RecvTimeout:
    set(SOL_SOCKET, SO_RCVTIMEO, duration(Value.Value));
    break;
  case SOT_SendTimeout:
    set(SOL_SOCKET, SO_SNDTIMEO, duration(Value.Value));
    break;
  case SOT_Reuse:
    set(SOL_SOCKET, SO_REUSEADDR, flag);
    break;
  case SOT_TTL:
    if (FIP6used) {
      set(IPPROTO_IPV6, IPV6_UNICAST_HOPS, Value.Value);
    } else {
      set(IPPROTO_IP, IP_TTL, Value.Value);
    }
    break;
  case SOT_Broadcast:
    set(SOL_SOCKET, SO_BROADCAST, flag);
    break;
  case SOT_MulticastTTL:
    if (FIP6used) {
      set(IPPROTO_IPV6, IPV6_MULTICAST_HOPS, Value.Value);
    } else {
      set(IPPROTO_IP, IP_MULTICAST_TTL, Value.Value);
    }
    break;
  case SOT_MulticastLoop:
    if (FIP6used) {
      set(IPPROTO_IPV6, IPV6_MULTICAST_LOOP, flag);
    } else {
      set(IPPROTO_IP, IP_MULTICAST_LOOP, flag);
    }
    break;
  }
}

void TBlockSocket::SetLinger(bool Enable, int Linger) {
  SetDelayedOption({SOT_Linger, Enable, Linger});
}

namespace {
int GetIntOption(int Fd, int Level, int Name, int Default) {
  int value = 0;
  socklen_t length = sizeof(value);
  if (Fd == -1 || getsockopt(Fd, Level, Name, &value, &length) != 0) return Default;
  return value;
}
} // namespace

int TBlockSocket::GetSizeRecvBuffer() {
  return GetIntOption(FSocket, SOL_SOCKET, SO_RCVBUF, 1024);
}

void TBlockSocket::SetSizeRecvBuffer(int Size) {
  SetDelayedOption({SOT_RecvBuff, false, Size});
}

int TBlockSocket::GetSizeSendBuffer() {
  return GetIntOption(FSocket, SOL_SOCKET, SO_SNDBUF, 1024);
}

void TBlockSocket::SetSizeSendBuffer(int Size) {
  SetDelayedOption({SOT_SendBuff, false, Size});
}

void TBlockSocket::SetNonBlockMode(bool Value) {
  SetDelayedOption({SOT_NonBlock, Value, 0});
}

void TBlockSocket::SetRecvTimeout(int Timeout) {
  SetDelayedOption({SOT_RecvTimeout, false, Timeout});
}

void TBlockSocket::SetSendTimeout(int Timeout) {
  SetDelayedOption({SOT_SendTimeout, false, Timeout});
}

void TBlockSocket::SetTimeout(int Timeout) {
  SetSendTimeout(Timeout);
  SetRecvTimeout(Timeout);
}

void TBlockSocket::EnableReuse(bool Value) {
  SetDelayedOption({SOT_Reuse, Value, 0});
}

void TBlockSocket::SetTTL(int TTL) {
  SetDelayedOption({SOT_TTL, false, TTL});
}

int TBlockSocket::GetTTL() {
  return FIP6used ? GetIntOption(FSocket, IPPROTO_IPV6, IPV6_UNICAST_HOPS, -1)
                  : GetIntOption(FSocket, IPPROTO_IP, IP_TTL, -1);
}

void TBlockSocket::SetMaxBandwidth(int Value) {
  FMaxSendBandwidth = Value;
  FMaxRecvBandwidth = Value;
}

} // namespace netloom
