// TMimeMess: one Internet mail message (RFC 5322, RFC 2045) as raw lines and as a model at once:
// Lines (the message as it travels), Header (the top-level header fields) and MessagePart (the
// root of its MIME part tree). DecodeMessage turns the lines into the model, EncodeMessage the
// model into lines; the AddPart builders make a part tree for sending.
#pragma once

#include <memory>
#include <string>

#include "net/base/stream.h"
#include "net/base/string_list.h"
#include "net/codec/charset.h"
#include "net/mime/mess_header.h"
#include "net/mime/mime_part.h"

namespace netloom {

class TMimeMess {
public:
  // A message whose header is a TMessHeader.
  TMimeMess();
  // A message whose header object HeadClass makes (a class derived from TMessHeader).
  explicit TMimeMess(const TMessHeaderClass& HeadClass);
  static std::unique_ptr<TMimeMess> CreateAltHeaders(const TMessHeaderClass& HeadClass);
  virtual ~TMimeMess();
  TMimeMess(const TMimeMess&) = delete;
  TMimeMess& operator=(const TMimeMess&) = delete;

  TMimePart& MessagePart() { return *FMessagePart; }
  const TMimePart& MessagePart() const { return *FMessagePart; }
  TStringList& Lines() { return FLines; }
  const TStringList& Lines() const { return FLines; }
  TMessHeader& Header() { return *FHeader; }
  const TMessHeader& Header() const { return *FHeader; }

  virtual void Clear();
  // Writes Header and the root part's content headers, then the part tree, into Lines.
  virtual void EncodeMessage();
  // Reads Lines into Header and the part tree.
  virtual void DecodeMessage();
  // The same for a message whose header block comes as lines and whose body comes as bytes
  // (the whole of AData, whatever its position).
  void DecodeMessageBinary(const TStringList& AHeader, TMemoryStream& AData);

  // --- the part builders: each returns the part it made or filled; a null PartParent means
  // the root part, whose content is then replaced.
  TMimePart* AddPart(TMimePart* PartParent);
  TMimePart* AddPartMultipart(const std::string& MultipartType, TMimePart* PartParent);
  TMimePart* AddPartText(const TStringList& Value, TMimePart* PartParent);
  TMimePart* AddPartTextEx(const TStringList& Value, TMimePart* PartParent, TMimeChar PartCharset,
                           bool Raw, TMimeEncoding PartEncoding);
  TMimePart* AddPartHTML(const TStringList& Value, TMimePart* PartParent);
  TMimePart* AddPartBinary(TStream& Stream, const std::string& FileName, TMimePart* PartParent);
  TMimePart* AddPartHTMLBinary(TStream& Stream, const std::string& FileName, const std::string& Cid,
                               TMimePart* PartParent);
  TMimePart* AddPartMess(const TStringList& Value, TMimePart* PartParent);
  // The file variants: a file that cannot be read throws EFileError.
  TMimePart* AddPartTextFromFile(const std::string& FileName, TMimePart* PartParent);
  TMimePart* AddPartHTMLFromFile(const std::string& FileName, TMimePart* PartParent);
  TMimePart* AddPartMessFromFile(const std::string& FileName, TMimePart* PartParent);
  TMimePart* AddPartBinaryFromFile(const std::string& FileName, TMimePart* PartParent);
  TMimePart* AddPartHTMLBinaryFromFile(const std::string& FileName, const std::string& Cid,
                                       TMimePart* PartParent);

private:
  std::unique_ptr<TMimePart> FMessagePart;
  TStringList FLines;
  std::unique_ptr<TMessHeader> FHeader;
};

} // namespace netloom
