#include "net/socket/openssl/ssl_openssl.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <pthread.h>
#include <sys/socket.h>

#include "net/socket/tcp_block_socket.h"

namespace netloom {
namespace {

// A handshake or closure on a socket without a ConnectionTimeout waits for the peer this long.
constexpr int kDefaultOperationTimeout = 60000;
// Room for the one-line form of a name.
constexpr int kNameLineSize = 4096;

// For the length of one library call: the descriptor in non-blocking mode, so that no read or
// write of the library can wait without limit, and SIGPIPE held back on this thread, because the
// library writes to the socket without MSG_NOSIGNAL and a peer that has gone would otherwise
// kill the process.
// A session on the socket BIO of our own needs none of this (see below): Needed is false then.
class TLibraryCallScope {
public:
  TLibraryCallScope(int Fd, bool Needed) : FFd(Fd), FNeeded(Needed) {
    if (!FNeeded) return;
    FFlags = fcntl(FFd, F_GETFL);
    if (FFlags != -1 && (FFlags & O_NONBLOCK) == 0) fcntl(FFd, F_SETFL, FFlags | O_NONBLOCK);
    sigemptyset(&FPipe);
    sigaddset(&FPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &FPipe, &FOldMask);
  }

  ~TLibraryCallScope() {
    if (!FNeeded) return;
    // A SIGPIPE raised by our own write is consumed. Only when the thread did not block SIGPIPE
    // itself: then none can have been pending when the call began (it would have been
    // delivered), so asking before every call, one more system call per record, finds nothing.
    // Under the caller's own block a pending one is left alone.
    if (sigismember(&FOldMask, SIGPIPE) != 1) {
      sigset_t pending;
      sigemptyset(&pending);
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        const timespec zero{};
        while (sigtimedwait(&FPipe, nullptr, &zero) == -1 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &FOldMask, nullptr);
    if (FFlags != -1 && (FFlags & O_NONBLOCK) == 0) fcntl(FFd, F_SETFL, FFlags);
  }

  TLibraryCallScope(const TLibraryCallScope&) = delete;
  TLibraryCallScope& operator=(const TLibraryCallScope&) = delete;

private:
  int FFd;
  bool FNeeded;
  int FFlags = -1;
  sigset_t FPipe;
  sigset_t FOldMask;
};

// The socket BIO of our own. The library's own socket BIO reads and writes with the
// descriptor's blocking mode and writes without MSG_NOSIGNAL, so every library call had to be
// wrapped in a TLibraryCallScope: up to six system calls around each record read. This one
// passes MSG_DONTWAIT (no call of the library waits; the handshake's RunBounded and the owning
// socket's reads and writes do the bounded waiting) and
// MSG_NOSIGNAL (a peer that has gone gives EPIPE, never SIGPIPE), and otherwise behaves as the
// library's: the same retry flags, errno left as the system call set it, and end of stream
// reported through BIO_CTRL_EOF. Constants from the library's stable ABI (bio.h).
constexpr int kBioTypeSocket = 5 | 0x0400 | 0x0100; // source/sink, descriptor
constexpr int kBioFlagsRead = 0x01;
constexpr int kBioFlagsWrite = 0x02;
constexpr int kBioFlagsRws = 0x07; // read, write, special
constexpr int kBioFlagsShouldRetry = 0x08;
constexpr int kBioCtrlEof = 2;
constexpr int kBioCtrlFlush = 11;
constexpr int kBioCtrlDup = 12;
constexpr int kBioCGetFd = 105;

// The errors after which the library is to call again, as it judges its own socket BIO's.
bool NonFatalSocketError(int Error) {
  return Error == EAGAIN || Error == EWOULDBLOCK || Error == EINTR || Error == EINPROGRESS ||
         Error == EALREADY || Error == ENOTCONN || Error == EPROTO;
}

using TSocketBioState = TSSLOpenSSL::TSocketBioState;

int SocketBioRead(PBIO Bio, char* Out, int Length) {
  auto* state = static_cast<TSocketBioState*>(BioGetData(Bio));
  if (state == nullptr || Out == nullptr || Length <= 0) return 0;
  errno = 0;
  const auto result =
      static_cast<int>(::recv(state->Fd, Out, static_cast<size_t>(Length), MSG_DONTWAIT));
  const int error = errno;
  BioClearFlags(Bio, kBioFlagsRws | kBioFlagsShouldRetry);
  if (result == 0) {
    state->Eof = true;
  } else if (result < 0 && NonFatalSocketError(error)) {
    BioSetFlags(Bio, kBioFlagsRead | kBioFlagsShouldRetry);
  }
  errno = error;
  return result;
}

int SocketBioWrite(PBIO Bio, const char* Data, int Length) {
  auto* state = static_cast<TSocketBioState*>(BioGetData(Bio));
  if (state == nullptr || Data == nullptr || Length <= 0) return 0;
  errno = 0;
  const auto result = static_cast<int>(
      ::send(state->Fd, Data, static_cast<size_t>(Length), MSG_DONTWAIT | MSG_NOSIGNAL));
  const int error = errno;
  BioClearFlags(Bio, kBioFlagsRws | kBioFlagsShouldRetry);
  if (result <= 0 && NonFatalSocketError(error))
    BioSetFlags(Bio, kBioFlagsWrite | kBioFlagsShouldRetry);
  errno = error;
  return result;
}

long SocketBioCtrl(PBIO Bio, int Command, long /*Number*/, void* Pointer) {
  auto* state = static_cast<TSocketBioState*>(BioGetData(Bio));
  if (state == nullptr) return 0;
  switch (Command) {
  case kBioCtrlEof:
    return state->Eof ? 1 : 0;
  case kBioCtrlFlush:
  case kBioCtrlDup:
    return 1;
  case kBioCGetFd:
    if (Pointer != nullptr) *static_cast<int*>(Pointer) = state->Fd;
    return state->Fd;
  default:
    return 0;
  }
}

// An IP address given where a host name is expected: dotted IPv4, or IPv6 with or without
// brackets and zone. Returns the address as the certificate check wants it (no brackets, no
// zone), or empty for a host name.
std::string AddressLiteral(const std::string& Host) {
  std::string value = Host;
  if (value.size() > 2 && value.front() == '[' && value.back() == ']')
    value = value.substr(1, value.size() - 2);
  if (IsIP(value)) return value;
  if (IsIP6(value)) return value.substr(0, value.find('%'));
  return {};
}

std::string ReadBio(PBIO Bio) {
  std::string result(BioCtrlPending(Bio), '\0');
  if (result.empty()) return result;
  const int got = BioRead(Bio, result.data(), static_cast<int>(result.size()));
  result.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return result;
}

} // namespace

TSSLOpenSSL::TSSLOpenSSL(TTCPBlockSocket& Value) : TCustomSSL(Value) {
  FCiphers = "DEFAULT";
}

TSSLOpenSSL::~TSSLOpenSSL() {
  DeInit();
}

std::string TSSLOpenSSL::LibVersion() {
  return SSLeayVersion(OpenSSLVersionText);
}

// --- errors and set-up -----------------------------------------------------------------

bool TSSLOpenSSL::SSLCheck() {
  FLastErrorDesc.clear();
  const unsigned long error = ErrGetError();
  ErrClearError();
  FLastError = static_cast<int>(error);
  if (error != 0) {
    char text[256] = {};
    ErrErrorStringN(error, text, sizeof(text));
    FLastErrorDesc = text;
  }
  return error == 0;
}

int TSSLOpenSSL::PasswordCallback(char* buf, int size, int /*rwflag*/, void* userdata) {
  if (!buf || size <= 0 || !userdata) return 0;
  const std::string& password = static_cast<TSSLOpenSSL*>(userdata)->FKeyPassword;
  const size_t length = std::min(password.size(), static_cast<size_t>(size - 1));
  std::memcpy(buf, password.data(), length);
  buf[length] = '\0';
  return static_cast<int>(length);
}

namespace {

// The protocol number of a version choice; 0 for LT_all, SSL 2 and SSH.
int ProtocolVersion(TSSLType Type) {
  switch (Type) {
  case LT_SSLv3:
    return Ssl3Version;
  case LT_TLSv1:
    return Tls1Version;
  case LT_TLSv1_1:
    return Tls1_1Version;
  case LT_TLSv1_2:
    return Tls1_2Version;
  case LT_TLSv1_3:
    return Tls1_3Version;
  default:
    return 0;
  }
}

} // namespace

PSSL_CTX TSSLOpenSSL::NewContext() {
  PSSL_METHOD method = nullptr;
  int pinned = 0; // the one protocol version a version-specific choice allows
  switch (FSSLType) {
  case LT_all: {
    method = SslMethodTLS();
    if (!method) method = SslMethodV23();
    PSSL_CTX ctx = SslCtxNew(method);
    // A floor: the handshake fails with the library's "protocol version" alert rather than agree
    // on anything older.
    const int floor = ProtocolVersion(FMinVersion);
    if (ctx && floor != 0 && SslCtxCtrl(ctx, SslCtrlSetMinProtoVersion, floor, nullptr) != 1) {
      SslCtxFree(ctx);
      return nullptr;
    }
    return ctx;
  }
  case LT_SSLv2:
    method = SslMethodV2();
    break;
  case LT_SSLv3:
    method = SslMethodV3();
    pinned = Ssl3Version;
    break;
  case LT_TLSv1:
    method = SslMethodTLSV1();
    pinned = Tls1Version;
    break;
  case LT_TLSv1_1:
    method = SslMethodTLSV11();
    pinned = Tls1_1Version;
    break;
  case LT_TLSv1_2:
    method = SslMethodTLSV12();
    pinned = Tls1_2Version;
    break;
  case LT_TLSv1_3:
    // TLS 1.3 has no method of its own: the flexible one pinned below.
    pinned = Tls1_3Version;
    break;
  case LT_SSHv2:
    return nullptr;
  }
  if (method || pinned == 0) return SslCtxNew(method);
  // A library without the version-specific method (built without the deprecated calls): the
  // flexible method pinned to that one version.
  PSSL_METHOD flexible = SslMethodTLS();
  if (!flexible) return SslCtxNew(nullptr);
  PSSL_CTX ctx = SslCtxNew(flexible);
  if (ctx && (SslCtxCtrl(ctx, SslCtrlSetMinProtoVersion, pinned, nullptr) != 1 ||
              SslCtxCtrl(ctx, SslCtrlSetMaxProtoVersion, pinned, nullptr) != 1)) {
    SslCtxFree(ctx);
    return nullptr;
  }
  return ctx;
}

bool TSSLOpenSSL::Init() {
  FLastError = 0;
  FLastErrorDesc.clear();
  FCtx = nullptr;
  if (FSSLType == LT_SSHv2) return false;
  // Errors left by earlier calls on this thread must not be taken for this set-up's.
  ErrClearError();
  FCtx = NewContext();
  if (!FCtx) {
    SSLCheck();
    return false;
  }
  if (SslCtxSetCipherList(FCtx, FCiphers) != 1) ErrClearError(); // the defaults stay
  if (FVerifyCert) {
    SslCtxSetVerify(FCtx, SslVerifyPeer, nullptr);
    // With a CA file, SetSslKeys loads it as the trusted set instead.
    if (FCertCAFile.empty()) SslCtxSetDefaultVerifyPaths(FCtx);
  } else {
    SslCtxSetVerify(FCtx, SslVerifyNone, nullptr);
  }
  SslCtxSetDefaultPasswdCb(FCtx, &TSSLOpenSSL::PasswordCallback);
  SslCtxSetDefaultPasswdCbUserdata(FCtx, this);
  if (FServer && NeedSigningCertificate()) CreateSelfSignedCert(FSocket->GetRemoteSinIP());
  if (!SetSslKeys()) return false;
  FSsl = SslNew(FCtx);
  if (!FSsl) {
    SSLCheck();
    return false;
  }
  return true;
}

void TSSLOpenSSL::DeInit() {
  // Nothing to release means no library call, so a plug-in that outlives the binding's
  // unloading never loads the library again.
  if (FSsl || FCtx) {
    if (FSsl) SslFree(FSsl); // frees our BIO too; its type goes after it
    if (FBioMethod) BioMethFree(FBioMethod);
    if (FCtx) SslCtxFree(FCtx);
    ErrRemoveState(0);
  }
  FSsl = nullptr;
  FCtx = nullptr;
  FBioMethod = nullptr;
  FSSLEnabled = false;
}

bool TSSLOpenSSL::Prepare() {
  DeInit();
  if (Init()) return true;
  DeInit();
  return false;
}

bool TSSLOpenSSL::NeedSigningCertificate() {
  return FCertificateFile.empty() && FCertificate.empty() && FPFXfile.empty() && FPFX.empty();
}

bool TSSLOpenSSL::LoadPFX(const std::string& Data) {
  PBIO bio = BioNew(BioSMem());
  if (!bio) return false;
  BioWrite(bio, Data.data(), static_cast<int>(Data.size()));
  PPKCS12 p12 = D2iPKCS12Bio(bio, nullptr);
  BioFreeAll(bio);
  if (!p12) return false;
  PEVP_PKEY key = nullptr;
  PX509 cert = nullptr;
  PSTACK ca = nullptr;
  bool result = false;
  if (PKCS12Parse(p12, FKeyPassword, key, cert, ca) > 0)
    result = SslCtxUseCertificate(FCtx, cert) > 0 && SslCtxUsePrivateKey(FCtx, key) > 0;
  // The bundle's CA chain is not sent: only the own certificate and key are taken.
  if (cert) X509Free(cert);
  if (key) EvpPkeyFree(key);
  if (ca) SkX509PopFree(ca);
  PKCS12Free(p12);
  return result;
}

bool TSSLOpenSSL::SetSslKeys() {
  // A failed attempt followed by one that succeeds leaves nothing behind in the error queue.
  auto fail = [this] {
    SSLCheck();
    return false;
  };
  if (!FCertificateFile.empty()) {
    if (SslCtxUseCertificateChainFile(FCtx, FCertificateFile) != 1 &&
        SslCtxUseCertificateFile(FCtx, FCertificateFile, SslFiletypePem) != 1 &&
        SslCtxUseCertificateFile(FCtx, FCertificateFile, SslFiletypeAsn1) != 1)
      return fail();
    ErrClearError();
  }
  if (!FCertificate.empty() && SslCtxUseCertificateASN1(FCtx, FCertificate) != 1) return fail();
  SSLCheck();
  if (!FPrivateKeyFile.empty()) {
    if (SslCtxUseRSAPrivateKeyFile(FCtx, FPrivateKeyFile, SslFiletypePem) != 1 &&
        SslCtxUseRSAPrivateKeyFile(FCtx, FPrivateKeyFile, SslFiletypeAsn1) != 1)
      return fail();
    ErrClearError();
  }
  if (!FPrivateKey.empty() && SslCtxUsePrivateKeyASN1(EvpPkeyRsa, FCtx, FPrivateKey) != 1)
    return fail();
  SSLCheck();
  if (!FCertCAFile.empty() && SslCtxLoadVerifyLocations(FCtx, FCertCAFile, "") != 1) return fail();
  if (!FPFXfile.empty()) {
    std::ifstream file(FPFXfile, std::ios::binary);
    if (!file) return fail();
    const std::string data((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    if (file.bad() || !LoadPFX(data)) return fail();
  }
  if (!FPFX.empty() && !LoadPFX(FPFX)) return fail();
  SSLCheck();
  return true;
}

// --- handshake and data ------------------------------------------------------------------

TWaitClock TSSLOpenSSL::HandshakeClock() const {
  // The socket's own settings bound the handshake: its connect time-out, per wait or, with
  // InterPacketTimeout off, in total, so that a peer that doles out its handshake a byte at a
  // time cannot hold the caller.
  const int timeout =
      FSocket->ConnectionTimeout() > 0 ? FSocket->ConnectionTimeout() : kDefaultOperationTimeout;
  return TWaitClock(timeout, !FSocket->InterPacketTimeout());
}

template <typename TOperation>
int TSSLOpenSSL::RunBounded(TOperation Operation, const TWaitClock& Clock, int& Error) {
  TLibraryCallScope scope(FSocket->Socket(), FBioMethod == nullptr);
  for (;;) {
    errno = 0;
    const int result = Operation();
    FSysError = errno;
    if (result > 0) {
      Error = SslErrorNone;
      return result;
    }
    Error = SslGetError(FSsl, result);
    if (Error == SslErrorWantRead) {
      if (!FSocket->CanRead(Clock.NextWait())) return result;
    } else if (Error == SslErrorWantWrite) {
      if (!FSocket->CanWrite(Clock.NextWait())) return result;
    } else {
      return result;
    }
  }
}

void TSSLOpenSSL::HandshakeFailed(int Error) {
  if (!SSLCheck()) return; // the library's own reason
  // The library queued no reason: a wait that ran out, or the connection ended under it.
  FLastError = Error != SslErrorNone ? Error : SslErrorSsl;
  if (Error == SslErrorWantRead || Error == SslErrorWantWrite)
    FLastErrorDesc = "TLS handshake timed out";
  else if (Error == SslErrorSyscall && FSysError != 0)
    FLastErrorDesc = std::string("TLS handshake failed: ") + std::strerror(FSysError);
  else if (Error == SslErrorSyscall)
    FLastErrorDesc = "TLS handshake failed: connection closed by the peer";
  else
    FLastErrorDesc = "TLS handshake failed";
}

bool TSSLOpenSSL::AttachSocket(int Fd) {
  FBioMethod =
      BioMethNew(kBioTypeSocket, "netloom socket", SocketBioWrite, SocketBioRead, SocketBioCtrl);
  if (FBioMethod != nullptr) {
    PBIO bio = BioNew(FBioMethod);
    if (bio != nullptr) {
      FBioState = TSocketBioState{Fd, false};
      BioSetData(bio, &FBioState);
      BioSetInit(bio, 1);
      SslSetBio(FSsl, bio, bio);
      return true;
    }
    BioMethFree(FBioMethod);
    FBioMethod = nullptr;
  }
  // A library without BIO types of the caller's own (before 1.1).
  return SslSetFd(FSsl, Fd) >= 1;
}

bool TSSLOpenSSL::Connect() {
  const int fd = FSocket->Socket();
  if (fd == -1) return false;
  FServer = false;
  if (!Prepare()) return false;
  if (!AttachSocket(fd)) {
    SSLCheck();
    return false;
  }
  if (!FSNIHost.empty()) {
    const std::string address = AddressLiteral(FSNIHost);
    if (!address.empty()) {
      // RFC 6066 section 3: no literal address in the server name. The certificate must carry
      // the address itself as an IP entry (RFC 6125 section 1.7.2).
      if (FVerifyCert && SslSet1IpAsc(FSsl, address) != 1) {
        SSLCheck();
        return false;
      }
    } else {
      SslCtrl(FSsl, SslCtrlSetTlsextHostname, TlsextNametypeHostName, FSNIHost.data());
      // RFC 6125 section 6.4: DNS names, wildcards only as the whole left-most label.
      if (FVerifyCert && SslSet1Host(FSsl, FSNIHost) != 1) {
        SSLCheck();
        return false;
      }
    }
  }
  int error = SslErrorNone;
  const int result = RunBounded([this] { return SslConnect(FSsl); }, HandshakeClock(), error);
  if (result < 1) {
    HandshakeFailed(error);
    return false;
  }
  if (FVerifyCert && (GetVerifyCert() != X509VOk || !DoVerifyCert())) return false;
  FSSLEnabled = true;
  return true;
}

bool TSSLOpenSSL::Accept() {
  const int fd = FSocket->Socket();
  if (fd == -1) return false;
  FServer = true;
  if (!Prepare()) return false;
  if (!AttachSocket(fd)) {
    SSLCheck();
    return false;
  }
  int error = SslErrorNone;
  const int result = RunBounded([this] { return SslAccept(FSsl); }, HandshakeClock(), error);
  if (result < 1) {
    HandshakeFailed(error);
    return false;
  }
  FSSLEnabled = true;
  return true;
}

bool TSSLOpenSSL::Shutdown() {
  if (FSsl && FSocket->Socket() != -1) {
    TLibraryCallScope scope(FSocket->Socket(), FBioMethod == nullptr);
    SslShutdown(FSsl);
    ErrClearError();
  }
  DeInit();
  return true;
}

bool TSSLOpenSSL::BiShutdown() {
  const int fd = FSocket->Socket();
  if (FSsl && fd != -1) {
    TLibraryCallScope scope(fd, FBioMethod == nullptr);
    if (SslShutdown(FSsl) == 0) {
      // Our alert is out; the peer's comes after our half close. The whole wait is bounded: a
      // peer that keeps sending data instead gets no endless loop.
      ::shutdown(fd, SHUT_WR);
      const TWaitClock clock(HandshakeClock().NextWait(), true);
      for (;;) {
        const int result = SslShutdown(FSsl);
        if (result > 0) break;
        const int error = SslGetError(FSsl, result);
        const int left = clock.NextWait();
        if (left == 0) break;
        if (error == SslErrorWantRead) {
          if (!FSocket->CanRead(left)) break;
        } else if (error == SslErrorWantWrite) {
          if (!FSocket->CanWrite(left)) break;
        } else {
          break;
        }
      }
    }
    ErrClearError();
  }
  DeInit();
  return true;
}

template <typename TOperation>
int TSSLOpenSSL::Transfer(TOperation Operation) {
  FLastError = 0;
  FLastErrorDesc.clear();
  FPendingWait = SW_None;
  if (!FSsl || FSocket->Socket() == -1) {
    FLastError = SslErrorSsl;
    return -1;
  }
  TLibraryCallScope scope(FSocket->Socket(), FBioMethod == nullptr);
  const int result = Operation();
  if (result > 0) return result;
  const int error = SslGetError(FSsl, result);
  ErrClearError();
  switch (error) {
  case SslErrorWantRead:
    // Part of a record: the socket waits for the rest within its caller's time-out.
    FPendingWait = SW_Read;
    return 0;
  case SslErrorWantWrite:
    FPendingWait = SW_Write;
    return 0;
  case SslErrorZeroReturn:
    // The peer's closure alert is an end of data, not an error.
    return 0;
  default:
    FLastError = error;
    return result;
  }
}

int TSSLOpenSSL::SendBuffer(const void* Buffer, int Len) {
  if (Len <= 0) {
    FLastError = 0;
    FLastErrorDesc.clear();
    FPendingWait = SW_None;
    return 0;
  }
  return Transfer([&] { return SslWrite(FSsl, Buffer, Len); });
}

int TSSLOpenSSL::RecvBuffer(void* Buffer, int Len) {
  if (Len <= 0) {
    FLastError = 0;
    FLastErrorDesc.clear();
    FPendingWait = SW_None;
    return 0;
  }
  return Transfer([&] { return SslRead(FSsl, Buffer, Len); });
}

int TSSLOpenSSL::WaitingData() {
  return FSsl ? SslPending(FSsl) : 0;
}

// --- peer certificate and connection facts -------------------------------------------------

PX509 TSSLOpenSSL::PeerCertificate() {
  return FSsl ? SslGetPeerCertificate(FSsl) : nullptr;
}

std::string TSSLOpenSSL::GetSSLVersion() {
  return FSsl ? SslGetVersion(FSsl) : std::string();
}

std::string TSSLOpenSSL::GetPeerSubject() {
  PX509 cert = PeerCertificate();
  if (!cert) return {};
  std::string result = X509NameOneline(X509GetSubjectName(cert), kNameLineSize);
  X509Free(cert);
  return result;
}

std::string TSSLOpenSSL::GetPeerIssuer() {
  PX509 cert = PeerCertificate();
  if (!cert) return {};
  std::string result = X509NameOneline(X509GetIssuerName(cert), kNameLineSize);
  X509Free(cert);
  return result;
}

int32_t TSSLOpenSSL::GetPeerSerialNo() {
  PX509 cert = PeerCertificate();
  if (!cert) return -1;
  const long serial = Asn1IntegerGet(X509GetSerialNumber(cert));
  X509Free(cert);
  ErrClearError(); // a serial beyond a long leaves "too large" in the queue
  if (serial < INT32_MIN || serial > INT32_MAX) return -1;
  return static_cast<int32_t>(serial);
}

std::string TSSLOpenSSL::GetPeerName() {
  const std::string subject = GetPeerSubject();
  const size_t start = subject.find("/CN=");
  if (start == std::string::npos) return {};
  const size_t from = start + 4;
  const size_t end = subject.find('/', from);
  std::string name = subject.substr(from, end == std::string::npos ? end : end - from);
  const size_t first = name.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return name.substr(first, name.find_last_not_of(' ') - first + 1);
}

uint32_t TSSLOpenSSL::GetPeerNameHash() {
  PX509 cert = PeerCertificate();
  if (!cert) return 0;
  const unsigned long hash = X509NameHash(X509GetSubjectName(cert));
  X509Free(cert);
  return static_cast<uint32_t>(hash);
}

std::string TSSLOpenSSL::GetPeerFingerprint() {
  PX509 cert = PeerCertificate();
  if (!cert) return {};
  unsigned char digest[64] = {}; // EVP_MAX_MD_SIZE
  unsigned int length = 0;
  std::string result;
  if (X509Digest(cert, EvpGetDigestByName("MD5"), digest, &length) == 1 && length <= 64)
    result.assign(reinterpret_cast<const char*>(digest), length);
  X509Free(cert);
  return result;
}

std::string TSSLOpenSSL::GetCertInfo() {
  PX509 cert = PeerCertificate();
  if (!cert) return {};
  std::string text;
  if (PBIO bio = BioNew(BioSMem())) {
    X509Print(bio, cert);
    text = ReadBio(bio);
    BioFreeAll(bio);
  }
  X509Free(cert);
  std::string result;
  result.reserve(text.size() + text.size() / 32);
  for (char c : text) {
    if (c == '\n') result += '\r';
    result += c;
  }
  return result;
}

std::string TSSLOpenSSL::GetCipherName() {
  if (!FSsl) return {};
  PSSL_CIPHER cipher = SslGetCurrentCipher(FSsl);
  return cipher ? SslCipherGetName(cipher) : std::string();
}

int TSSLOpenSSL::GetCipherBits() {
  if (!FSsl) return 0;
  PSSL_CIPHER cipher = SslGetCurrentCipher(FSsl);
  int algBits = 0;
  return cipher ? SslCipherGetBits(cipher, algBits) : 0;
}

int TSSLOpenSSL::GetCipherAlgBits() {
  if (!FSsl) return 0;
  PSSL_CIPHER cipher = SslGetCurrentCipher(FSsl);
  int algBits = 0;
  if (cipher) SslCipherGetBits(cipher, algBits);
  return algBits;
}

int TSSLOpenSSL::GetVerifyCert() {
  return FSsl ? static_cast<int>(SslGetVerifyResult(FSsl)) : 1;
}

// --- own certificate -----------------------------------------------------------------------

bool TSSLOpenSSL::CreateSelfSignedCert(const std::string& Host) {
  PEVP_PKEY key = EvpGenerateRsaKey(2048);
  PX509 cert = key ? X509New() : nullptr;
  bool result = false;
  if (cert) {
    X509SetVersion(cert, 2); // X.509 version 3
    Asn1IntegerSet(X509GetSerialNumber(cert), 0);
    if (PASN1_UTCTIME t = Asn1UtctimeNew()) {
      X509GmtimeAdj(t, -86400);
      X509SetNotBefore(cert, t);
      X509GmtimeAdj(t, 5184000); // 60 days
      X509SetNotAfter(cert, t);
      Asn1UtctimeFree(t);
    }
    X509SetPubkey(cert, key);
    PX509_NAME name = X509GetSubjectName(cert);
    X509NameAddEntryByTxt(name, "C", MbstringAsc, "CZ", -1, 0);
    X509NameAddEntryByTxt(name, "CN", MbstringAsc, Host, -1, 0);
    X509SetIssuerName(cert, name);
    if (X509Sign(cert, key, EvpGetDigestByName("SHA1")) > 0) {
      if (PBIO bio = BioNew(BioSMem())) {
        I2dX509Bio(bio, cert);
        FCertificate = ReadBio(bio);
        BioFreeAll(bio);
      }
      if (PBIO bio = BioNew(BioSMem())) {
        I2dPrivateKeyBio(bio, key);
        FPrivateKey = ReadBio(bio);
        BioFreeAll(bio);
      }
      result = !FCertificate.empty() && !FPrivateKey.empty();
    }
  }
  if (cert) X509Free(cert);
  if (key) EvpPkeyFree(key);
  ErrClearError();
  return result;
}

// --- the factory and program start ---------------------------------------------------------

TSSLClass SSLOpenSSLClass() {
  return [](TTCPBlockSocket& Value) -> std::unique_ptr<TCustomSSL> {
    return std::make_unique<TSSLOpenSSL>(Value);
  };
}

TSSLOpenSSLUnit::TSSLOpenSSLUnit() : FLoaded(InitSSLInterface()) {
  if (FLoaded) SSLImplementation() = SSLOpenSSLClass();
}

TSSLOpenSSLUnit::~TSSLOpenSSLUnit() {
  SSLImplementation() = SSLNoneClass();
  DestroySSLInterface();
}

} // namespace netloom
