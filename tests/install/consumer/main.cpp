// A program of someone else's that uses the installed library: a codec, a date and a POP3 client.
#include <cstdio>
#include <netloom/base/date_time.h>
#include <netloom/codec/transfer_codec.h>
#include <netloom/pop3/pop3_send.h>
#include <string>

int main() {
  const std::string encoded = netloom::EncodeBase64("netloom");
  const std::string decoded = netloom::DecodeBase64(encoded);
  const netloom::TDateTime day = netloom::EncodeDate(2021, 3, 3);
  int year = 0, month = 0, date = 0;
  netloom::DecodeDate(day, year, month, date);
  netloom::TPOP3Send pop3;
  pop3.SetTargetHost("127.0.0.1");
  std::printf("%s %s %04d-%02d-%02d weekday %d pop3 %s:%s\n", encoded.c_str(), decoded.c_str(),
              year, month, date, netloom::DayOfWeek(day), pop3.TargetHost().c_str(),
              pop3.TargetPort().c_str());
  return decoded == "netloom" ? 0 : 1;
}
