#include "net/socket/socks_block_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>

namespace netloom {

namespace {

// Reply codes that mean success: 0 is "succeeded" of RFC 1928 section 6, 90 "request granted" of
// SOCKS 4. Either is accepted from either version, as proxies mix them up.
constexpr int kSocksGranted[] = {0, 90};

// A name, user name or password travels behind a one-byte length in SOCKS 5 (RFC 1928 section 5,
// RFC 1929 section 2).
constexpr size_t kSocks5FieldMax = 255;

// Restores the read time rule of a socket when the negotiation ends, also by an exception.
class TTotalReadTime {
public:
  TTotalReadTime(TBlockSocket& Socket, bool Saved) : FSocket(Socket), FSaved(Saved) {
    FSocket.SetInterPacketTimeout(false);
  }
  ~TTotalReadTime() { FSocket.SetInterPacketTimeout(FSaved); }
  TTotalReadTime(const TTotalReadTime&) = delete;
  TTotalReadTime& operator=(const TTotalReadTime&) = delete;

private:
  TBlockSocket& FSocket;
  bool FSaved;
};

std::string PortBytes(int Port) {
  return {static_cast<char>((Port >> 8) & 0xFF), static_cast<char>(Port & 0xFF)};
}

int PortAt(const std::string& Value, size_t Index) {
  return (static_cast<uint8_t>(Value[Index]) << 8) | static_cast<uint8_t>(Value[Index + 1]);
}

std::string IP4At(const std::string& Value, size_t Index) {
  char text[16];
  std::snprintf(text, sizeof(text), "%d.%d.%d.%d", static_cast<uint8_t>(Value[Index]),
                static_cast<uint8_t>(Value[Index + 1]), static_cast<uint8_t>(Value[Index + 2]),
                static_cast<uint8_t>(Value[Index + 3]));
  return text;
}

// Eight groups of lower-case hexadecimal without leading zeros; the longest run of zero groups
// (the first of equal runs, a single zero group included) becomes "::"; all zeros give "::0".
std::string IP6At(const std::string& Value, size_t Index) {
  int groups[8];
  for (int i = 0; i < 8; ++i)
    groups[i] = PortAt(Value, Index + 2 * static_cast<size_t>(i));
  int bestStart = -1;
  int bestLength = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int start = i;
    while (i < 8 && groups[i] == 0)
      ++i;
    if (i - start > bestLength) {
      bestStart = start;
      bestLength = i - start;
    }
  }
  if (bestLength == 8) return "::0";
  std::string text;
  char group[8];
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      text += "::";
      i += bestLength - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    std::snprintf(group, sizeof(group), "%x", groups[i]);
    text += group;
  }
  return text;
}

} // namespace

bool IsProxyHostName(std::string_view Name) {
  if (Name.empty()) return false;
  for (char c : Name) {
    auto byte = static_cast<uint8_t>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  return true;
}

void TSocksBlockSocket::Refuse(int Code) {
  SetLastError(Code);
  ExceptCheck();
}

std::string TSocksBlockSocket::ReadReply(int Len) {
  TTotalReadTime rule(*this, InterPacketTimeout());
  return RecvBufferStr(Len, FSocksTimeout);
}

void TSocksBlockSocket::SocksDoConnect(const std::string& IP, const std::string& Port) {
  FSocksLastError = -1; // no reply of this negotiation read yet
  TBlockSocket::Connect(FSocksIP, FSocksPort);
  if (LastError() == 0) {
    bool ok = SocksOpen() && SocksRequest(1, IP, Port) && SocksResponse();
    if (!ok && LastError() == 0) Refuse(-2);
    FSocksLocalIP = FSocksResponseIP;
    FSocksLocalPort = FSocksResponsePort;
    FSocksRemoteIP = IP;
    FSocksRemotePort = Port;
  }
  // Errors were published where they occurred; the target's event follows either way.
  DoStatus(HR_Connect, IP + ":" + Port);
}

bool TSocksBlockSocket::SocksOpen() {
  ResetLastError();
  FUsingSocks = false;
  if (FSocksType == ST_Socks4) {
    // SOCKS 4 has no greeting: the user id travels in the request.
    FUsingSocks = true;
    return true;
  }
  if (FSocksUsername.size() > kSocks5FieldMax || FSocksPassword.size() > kSocks5FieldMax) {
    Refuse(EINVAL);
    return false;
  }
  // RFC 1928 section 3: version, number of methods, methods. 02 (user and password, RFC 1929)
  // is offered only when there are credentials to give.
  if (FSocksUsername.empty()) {
    SendString(std::string("\x05\x01\x00", 3));
  } else {
    SendString(std::string("\x05\x02\x02\x00", 4));
  }
  if (LastError() != 0) return false;
  std::string reply = ReadReply(2);
  if (reply.size() < 2 || reply[0] != 0x05) return false;
  switch (static_cast<uint8_t>(reply[1])) {
  case 0x00:
    break;
  case 0x02: {
    if (FSocksUsername.empty()) return false; // a method we did not offer
    // RFC 1929 section 2: version 1, ULEN, UNAME, PLEN, PASSWD.
    std::string request = "\x01";
    request += static_cast<char>(FSocksUsername.size());
    request += FSocksUsername;
    request += static_cast<char>(FSocksPassword.size());
    request += FSocksPassword;
    SendString(request);
    if (LastError() != 0) return false;
    // RFC 1929 section 2: any status other than 00 is a failure.
    reply = ReadReply(2);
    if (reply.size() < 2 || reply[1] != 0x00) return false;
    break;
  }
  default:
    // FF: no acceptable method; anything else was not offered.
    return false;
  }
  FUsingSocks = true;
  return true;
}

bool TSocksBlockSocket::SocksRequest(uint8_t Cmd, const std::string& IP, const std::string& Port) {
  ResetLastError();
  std::string code = SocksCode(IP, Port);
  if (code.empty()) return false;
  std::string request;
  if (FSocksType == ST_Socks4) {
    request = {'\x04', static_cast<char>(Cmd)};
  } else {
    // RFC 1928 section 4: VER, CMD, RSV, then the address and port.
    request = {'\x05', static_cast<char>(Cmd), '\x00'};
  }
  request += code;
  SendString(request);
  return LastError() == 0;
}

std::string TSocksBlockSocket::SocksCode(const std::string& IP, const std::string& Port) {
  ResetLastError();
  std::string host = IP;
  if (!FSocksResolver && !IsIP(host) && !IsIP6(host)) {
    // Resolved here, so that the proxy sees an address. A name that does not resolve fails:
    // sent as 0.0.0.0 it would ask for a connection to this very host.
    host = ResolveName(IP);
    if (host == "0.0.0.0") {
      Refuse(1);
      return {};
    }
  }
  const std::string port = PortBytes(ResolvePort(Port));
  std::string result;
  in6_addr address{};
  if (FSocksType == ST_Socks4) {
    // The user id and the 4a host name each end at a 0 byte, so neither may hold one.
    if (FSocksUsername.find('\0') != std::string::npos) {
      Refuse(EINVAL);
      return {};
    }
    if (IsIP6(host)) {
      Refuse(EAFNOSUPPORT); // SOCKS 4 carries IPv4 addresses only
      return {};
    }
    result = port;
    if (IsIP(host)) {
      inet_pton(AF_INET, host.c_str(), &address);
      result.append(reinterpret_cast<const char*>(&address), 4);
      result += FSocksUsername;
      result += '\0';
    } else {
      if (!IsProxyHostName(host)) {
        Refuse(EINVAL);
        return {};
      }
      // SOCKS 4a: the address 0.0.0.x (x not 0) says a host name follows the user id.
      result += std::string("\x00\x00\x00\x01", 4);
      result += FSocksUsername;
      result += '\0';
      result += host;
      result += '\0';
    }
    return result;
  }
  // RFC 1928 section 5: ATYP 01 IPv4, 04 IPv6 (network order), 03 a name behind its length.
  if (IsIP(host)) {
    inet_pton(AF_INET, host.c_str(), &address);
    result = "\x01";
    result.append(reinterpret_cast<const char*>(&address), 4);
  } else if (IsIP6(host) && inet_pton(AF_INET6, host.c_str(), &address) == 1) {
    result = "\x04";
    result.append(reinterpret_cast<const char*>(&address), 16);
  } else {
    if (!IsProxyHostName(host) || host.size() > kSocks5FieldMax) {
      Refuse(EINVAL);
      return {};
    }
    result = "\x03";
    result += static_cast<char>(host.size());
    result += host;
  }
  return result + port;
}

bool TSocksBlockSocket::SocksResponse() {
  FSocksResponseIP.clear();
  FSocksResponsePort.clear();
  FSocksLastError = -1;
  std::string reply;
  if (FSocksType == ST_Socks4) {
    // VN (0), CD, DSTPORT, DSTIP.
    reply = ReadReply(8);
    if (LastError() != 0 || reply.size() < 8 || reply[0] != 0x00) return false;
  } else {
    // RFC 1928 section 6: VER, REP, RSV, ATYP, BND.ADDR, BND.PORT.
    reply = ReadReply(4);
    if (LastError() != 0 || reply.size() < 4 || reply[0] != 0x05) return false;
    switch (reply[3]) {
    case 0x01:
      reply += ReadReply(4);
      break;
    case 0x03: {
      uint8_t length = RecvByte(FSocksTimeout);
      if (LastError() != 0) return false;
      reply += static_cast<char>(length);
      reply += ReadReply(length);
      break;
    }
    case 0x04:
      reply += ReadReply(16);
      break;
    default:
      return false;
    }
    if (LastError() != 0) return false;
    reply += ReadReply(2);
    if (LastError() != 0) return false;
  }
  FSocksLastError = static_cast<uint8_t>(reply[1]);
  bool granted = false;
  for (int code : kSocksGranted)
    granted = granted || FSocksLastError == code;
  if (!granted) return false;
  SocksDecode(reply);
  return true;
}

void TSocksBlockSocket::SocksDecode(const std::string& Value) {
  FSocksResponsePort = "0";
  if (FSocksType == ST_Socks4) {
    if (Value.size() < 8) return;
    FSocksResponsePort = std::to_string(PortAt(Value, 2));
    FSocksResponseIP = IP4At(Value, 4);
    return;
  }
  if (Value.size() < 4) return;
  switch (Value[3]) {
  case 0x01:
    if (Value.size() < 10) return;
    FSocksResponseIP = IP4At(Value, 4);
    FSocksResponsePort = std::to_string(PortAt(Value, 8));
    break;
  case 0x03: {
    if (Value.size() < 5) return;
    const size_t length = static_cast<uint8_t>(Value[4]);
    if (Value.size() < length + 7) return;
    FSocksResponseIP = Value.substr(5, length);
    FSocksResponsePort = std::to_string(PortAt(Value, length + 5));
    break;
  }
  case 0x04:
    if (Value.size() < 22) return;
    FSocksResponseIP = IP6At(Value, 4);
    FSocksResponsePort = std::to_string(PortAt(Value, 20));
    break;
  default:
    break;
  }
}

} // namespace netloom
