/*
 * Builds reproducible multipart test messages, runs them through the decoder and reads the memory
 * figures of the process. Both message builders start from the same header, separate their parts
 * with one shared boundary and encode attachments with a local Base64 writer; their random bytes
 * come from fixed or size-derived seeds, so equal arguments give equal messages. DecodeAndWalk
 * takes a message already loaded into its object and adds up what the decoded parts hold. To
 * measure a peak, call ResetPeakResident first, then do the work, then read VmHWM through
 * ProcStatusBytes.
 */
#include "mime_bench_support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>

namespace netloom_bench {

namespace {

// The equals sign means the value must stand in quotes in the Content-Type header. No Base64 line
// can be mistaken for a delimiter, as that alphabet has no hyphen.
constexpr char kBoundary[] = "----=_Part_0_1382746019.1734264000";

// The common header of both messages, as a delivering server leaves it.
std::string MessageHeader(const std::string& Subject, const std::string& Id) {
  // Ends with the blank line that closes the header and a preamble, which belongs to no part. A
  // caller can append the first delimiter directly.
  return "Return-Path: <sender@example.test>\r\n"
         "Received: from mx.example.test (mx.example.test [192.0.2.25])\r\n"
         "\tby mail.example.test with ESMTPS id 4YB2kq0Zz9z1; Mon, 16 Dec 2024 10:00:00 +0000\r\n"
         "From: =?UTF-8?Q?Jos=C3=A9_Sender?= <sender@example.test>\r\n"
         "To: Receiver <receiver@example.test>\r\n"
         "Subject: " +
         Subject +
         "\r\n"
         "Date: Mon, 16 Dec 2024 10:00:00 +0000\r\n"
         "Message-ID: <" +
         Id +
         "@example.test>\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"" +
         kBoundary +
         "\"\r\n"
         "\r\n"
         "This is a multi-part message in MIME format.\r\n"
         "\r\n";
}

std::string Delimiter() {
  return std::string("--") + kBoundary + "\r\n";
}

// Base64 of Bytes in lines of 76 characters ending in CR LF (RFC 2045 section 6.8), written
// here so that the input of every side does not depend on the encoder under test.
void AppendBase64Lines(std::string& Out, const std::string& Bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* in = reinterpret_cast<const unsigned char*>(Bytes.data());
  const size_t size = Bytes.size();
  // 57 bytes are 19 groups of three, which give 76 characters. As 57 divides by three, padding can
  // occur only at the end of the last line.
  for (size_t line = 0; line < size; line += 57) {
    const size_t end = std::min(size, line + 57);
    for (size_t i = line; i < end; i += 3) {
      const uint32_t b0 = in[i];
      // Bytes past the end count as zero, and the characters that would hold nothing else become
      // '='. The single byte 0x4D gives the group 0x4D0000, indexes 19 and 16, and so "TQ==".
      const uint32_t b1 = i + 1 < end ? in[i + 1] : 0;
      const uint32_t b2 = i + 2 < end ? in[i + 2] : 0;
      const uint32_t group = b0 << 16 | b1 << 8 | b2;
      Out += kAlphabet[group >> 18 & 63];
      Out += kAlphabet[group >> 12 & 63];
      Out += i + 1 < end ? kAlphabet[group >> 6 & 63] : '=';
      Out += i + 2 < end ? kAlphabet[group & 63] : '=';
    }
    Out += "\r\n";
  }
}

std::string RandomBytes(size_t Size, uint64_t Seed) {
  std::mt19937_64 random(Seed);
  std::string bytes(Size, '\0');
  for (size_t i = 0; i < Size; i += 8) {
    const uint64_t word = random();
    // The last copy is cut to what remains: for 342 bytes, 42 full words and then 6 bytes.
    std::memcpy(&bytes[i], &word, std::min<size_t>(8, Size - i));
  }
  return bytes;
}

} // namespace

std::string AttachmentMessage(size_t Bytes) {
  std::string text = MessageHeader("Quarterly figures", "attachment." + std::to_string(Bytes));
  text += Delimiter();
  text += "Content-Type: text/plain; charset=UTF-8\r\n"
          "Content-Transfer-Encoding: quoted-printable\r\n"
          "\r\n"
          "The figures are attached; the r=C3=A9sum=C3=A9 follows on Monday.\r\n"
          "\r\n";
  text += Delimiter();
  text += "Content-Type: application/octet-stream; name=\"figures.bin\"\r\n"
          "Content-Transfer-Encoding: base64\r\n"
          "Content-Disposition: attachment; filename=\"figures.bin\"\r\n"
          "\r\n";
  const std::string closing = std::string("--") + kBoundary + "--\r\n";
  // Each full line of 78 bytes carries 57 attachment bytes.
  const size_t room =
      Bytes > text.size() + closing.size() ? Bytes - text.size() - closing.size() : 0;
  // Dividing first keeps whole lines only. A room of 1000 gives 12 lines, 684 random bytes and 936
  // encoded ones, so the message ends up to 77 bytes short of Bytes.
  const std::string attachment = RandomBytes(room / 78 * 57, Bytes);
  text.reserve(text.size() + room + closing.size());
  AppendBase64Lines(text, attachment);
  text += closing;
  return text;
}

std::string ManyPartsMessage(int Count) {
  std::string text = MessageHeader("Daily digest", "parts." + std::to_string(Count));
  // Supplies one seed per attachment, so the attachments differ from each other but not between
  // runs.
  std::mt19937_64 random(7);
  for (int i = 0; i < Count; ++i) {
    const std::string number = std::to_string(i);
    text += Delimiter();
    // A Count of 4 gives text, HTML, attachment, text. With a Count of 0 only the header and the
    // closing delimiter remain.
    switch (i % 3) {
    case 0:
      // An equals sign at a line end is a soft break, so the first three lines decode to one.
      text += "Content-Type: text/plain; charset=UTF-8\r\n"
              "Content-Transfer-Encoding: quoted-printable\r\n"
              "\r\n"
              "Entry " +
              number +
              " of the digest: the caf=C3=A9 on the corner opens at eight, the =\r\n"
              "meeting moves to the r=C3=A9ception on the second floor, and the =\r\n"
              "minutes of the last one are in the shared folder.\r\n"
              "Regards,\r\n"
              "Jos=C3=A9\r\n";
      break;
    case 1:
      text += "Content-Type: text/html; charset=UTF-8\r\n"
              "Content-Transfer-Encoding: 7bit\r\n"
              "\r\n"
              "<html><body><p>Entry " +
              number +
              " of the digest.</p>\r\n"
              "<p>The caf&eacute; opens at eight; the meeting moves upstairs.</p>\r\n"
              "</body></html>\r\n";
      break;
    default:
      text += "Content-Type: application/octet-stream; name=\"entry-" + number +
              ".bin\"\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "Content-Disposition: attachment; filename=\"entry-" +
              number +
              ".bin\"\r\n"
              "\r\n";
      // 342 bytes fill exactly six lines of 76 characters, without padding.
      AppendBase64Lines(text, RandomBytes(342, random()));
      break;
    }
  }
  text += std::string("--") + kBoundary + "--\r\n";
  return text;
}

TDecoded DecodeAndWalk(netloom::TMimeMess& Message) {
  Message.DecodeMessage();
  netloom::TMimePart& root = Message.MessagePart();
  root.DecomposeParts();
  TDecoded decoded;
  // Captures decoded by reference, which holds because every part that carries the hook is
  // destroyed before the function returns.
  const netloom::THookWalkPart hook = [&decoded](netloom::TMimePart& Sender) {
    Sender.DecomposeParts();
    Sender.DecodePart();
    ++decoded.Parts;
    // Read after DecodePart, which is what fills the decoded lines.
    decoded.Bytes += static_cast<int64_t>(Sender.DecodedLines().DataString().size());
  };
  const auto walk = [&hook](const netloom::TMimePart& Body) {
    auto part = std::make_unique<netloom::TMimePart>();
    // Set before Clear and Assign, so the count depends on both leaving the hook in place.
    part->SetOnWalkPart(hook);
    part->Clear();
    part->Assign(Body);
    part->WalkPart();
  };
  const int count = root.GetSubPartCount();
  // A message without subparts is walked as a single body. The loop below then runs zero times, so
  // nothing is counted twice.
  if (count == 0) walk(root);
  for (int i = 0; i < count; ++i)
    walk(*root.GetSubPart(i));
  return decoded;
}

int64_t ProcStatusBytes(const char* Field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The colon makes the whole field name match, not just the start of a longer one.
  const std::string prefix = std::string(Field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    std::istringstream value(line.substr(prefix.size()));
    int64_t kb = -1;
    // Skips the blanks and stops at the unit: "VmRSS: 2048 kB" gives 2048, returned as 2097152.
    value >> kb;
    return kb < 0 ? -1 : kb * 1024;
  }
  // Reached when no line has the field, and also when the file did not open, since getline then
  // fails at once.
  return -1;
}

bool ResetPeakResident() {
  std::FILE* file = std::fopen("/proc/self/clear_refs", "w");
  if (file == nullptr) return false;
  // The text may sit in the stdio buffer until fclose, so a refusal by the kernel can show up only
  // there. For that reason both results count, and fclose stands first so that it runs even after
  // a failed write.
  const bool written = std::fputs("5", file) >= 0;
  return std::fclose(file) == 0 && written;
}

std::string ReadWholeFile(const std::string& Path) {
  std::ifstream file(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace netloom_bench
