// TMessHeader: the top-level header of an Internet mail message (RFC 5322, with the encoded words
// of RFC 2047) as typed fields -- sender, recipients, subject, date, priority and a few more --
// plus every header line it does not know, kept whole in CustomHeaders.
//
// DecodeHeaders reads a header block into the fields; EncodeHeaders writes the fields back as
// header lines. Texts are held decoded, in CharsetCode; the MIME fields of the top-level header
// (Content-Type and its kin) are left to the MIME part, which reads them from the same lines.
// Both directions are linear in the size of the header, and neither throws on any input.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/base/date_time.h"
#include "net/base/string_list.h"
#include "net/codec/charset.h"

namespace netloom {

// The priority of a message, from the "Priority:", "X-Priority:" and "X-MSMAIL-Priority:"
// headers that mailers write in place of the standard "Importance:" (RFC 2156).
enum TMessPriority : int { MP_unknown, MP_low, MP_normal, MP_high };

class TMessHeader {
public:
  // Empty lists, CharsetCode the system's character set (GetCurCP), every other field empty, 0 or
  // MP_unknown.
  TMessHeader();
  virtual ~TMessHeader();
  TMessHeader(const TMessHeader&) = default;
  TMessHeader& operator=(const TMessHeader&) = default;
  TMessHeader(TMessHeader&&) = default;
  TMessHeader& operator=(TMessHeader&&) = default;

  // Empties every field except CharsetCode.
  virtual void Clear();

  // Writes the header lines in front of the lines that Value already holds, in this order:
  // From (always, also when empty), To, Subject, Date (always: a Date of 0 is first set to the
  // current local time, which stays in Date), CC, Organization, MIME-Version (always), X-mailer
  // (always: XMailer, or the library's own line when it is empty), Message-ID, Reply-To, the
  // three priority lines for MP_high and MP_low, then every line of CustomHeaders that is not
  // blank. Display names, the subject and the organisation are written as encoded words where
  // they need them (RFC 2047); nothing is folded. A line break inside a value is written as a
  // blank, so that no value can add header lines of its own.
  virtual void EncodeHeaders(TStringList& Value);
  // Clears the fields and reads the header block at the start of Value, up to its first empty
  // line, its first line that StartsBody takes for the body's (neither a field nor a
  // continuation), or its end. Continuation lines are joined (RFC 5322 section 2.2.3); every
  // line that DecodeHeader does not recognise goes whole into CustomHeaders. The priority comes
  // from the "Priority:" header, else "X-Priority:", else "X-MSMAIL-Priority:".
  void DecodeHeaders(const TStringList& Value);

  // The trimmed value of the first line of CustomHeaders that begins with Value (ASCII case
  // ignored); empty when none does. Value is a prefix of the whole line, so "X-Spam" also finds
  // "X-Spam-Status:".
  std::string FindHeader(std::string_view Value) const;
  // Empties HeaderList and adds the trimmed value of every line of CustomHeaders that begins with
  // Value, matched as in FindHeader, in their order.
  void FindHeaderList(std::string_view Value, TStringList& HeaderList) const;

  // --- fields ----------------------------------------------------------------------------------

  // The sender: display name and address, decoded.
  const std::string& From() const { return FFrom; }
  void SetFrom(std::string Value) { FFrom = std::move(Value); }
  // Primary and copy recipients, one decoded address per line.
  TStringList& ToList() { return FToList; }
  const TStringList& ToList() const { return FToList; }
  TStringList& CCList() { return FCCList; }
  const TStringList& CCList() const { return FCCList; }
  const std::string& Subject() const { return FSubject; }
  void SetSubject(std::string Value) { FSubject = std::move(Value); }
  const std::string& Organization() const { return FOrganization; }
  void SetOrganization(std::string Value) { FOrganization = std::move(Value); }
  // The header lines that were not recognised, whole ("Name: value") after unfolding; also extra
  // lines for EncodeHeaders to write after the known ones.
  TStringList& CustomHeaders() { return FCustomHeaders; }
  const TStringList& CustomHeaders() const { return FCustomHeaders; }
  // The date of the message, local time; 0 is unset.
  TDateTime Date() const { return FDate; }
  void SetDate(TDateTime Value) { FDate = Value; }
  // The mailer's name as written after "X-mailer: ", not decoded.
  const std::string& XMailer() const { return FXMailer; }
  void SetXMailer(std::string Value) { FXMailer = std::move(Value); }
  // The character set that encoded words are decoded into and header texts are encoded from.
  TMimeChar CharsetCode() const { return FCharsetCode; }
  void SetCharsetCode(TMimeChar Value) { FCharsetCode = Value; }
  // The reply address, decoded.
  const std::string& ReplyTo() const { return FReplyTo; }
  void SetReplyTo(std::string Value) { FReplyTo = std::move(Value); }
  // The message identifier without its angle brackets.
  const std::string& MessageID() const { return FMessageID; }
  void SetMessageID(std::string Value) { FMessageID = std::move(Value); }
  TMessPriority Priority() const { return FPriority; }
  void SetPriority(TMessPriority Value) { FPriority = Value; }

protected:
  // Takes one unfolded header line into the fields. A name is recognised when the line begins
  // with it, colon included, ASCII case ignored ("Subject :" is not "Subject:"); the value is the
  // text after the first ':', trimmed. True for every recognised name, the MIME headers among
  // them (which are not stored); false for any other line. Override it to read more names and
  // call it for the rest.
  virtual bool DecodeHeader(const std::string& Value);
  // The priority of a priority header line ("X-Priority: 2 (High)"): the first word of its value
  // as a number (1-2 high, 3 normal, 4-5 low) or a name ("urgent", "normal", "non-urgent"...).
  // MP_unknown for anything else.
  TMessPriority ParsePriority(std::string_view Value);

private:
  std::string FFrom;
  TStringList FToList;
  TStringList FCCList;
  std::string FSubject;
  std::string FOrganization;
  TStringList FCustomHeaders;
  TDateTime FDate = 0;
  std::string FXMailer;
  TMimeChar FCharsetCode;
  std::string FReplyTo;
  std::string FMessageID;
  TMessPriority FPriority = MP_unknown;
  // What each of the three priority headers said, for DecodeHeaders to choose from.
  TMessPriority Fpri = MP_unknown;
  TMessPriority Fxpri = MP_unknown;
  TMessPriority Fxmspri = MP_unknown;
};

// A header class handed to the message object: a factory of the header it creates, so that a
// derived class that reads more header names can take the place of TMessHeader.
using TMessHeaderClass = std::function<std::unique_ptr<TMessHeader>()>;

} // namespace netloom
