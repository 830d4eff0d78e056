// TMimePart: one node of a MIME entity tree (RFC 2045, RFC 2046): header lines, a body and, for
// multipart and message entities, ordered child parts.
//
// Reading: fill Lines, DecomposeParts (header, preamble, body parts, epilogue, children), then
// DecodePart on a node of interest (transfer decoding and charset conversion into
// DecodedLines). Writing: set the fields and DecodedLines, EncodePart, EncodePartHeader, and
// ComposeParts on the root, which writes Lines.
//
// Children share their parent's line storage (TStringList copies and ranges are copy on
// write), so a body nested many levels deep is stored once. A part whose decomposition inputs
// and results have not changed since its last DecomposeParts is not decomposed again: the call
// only resets what a decomposition resets, so a caller that walks the tree and decomposes every
// node it meets pays for one decomposition, not one per level.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/base/stream.h"
#include "net/base/string_list.h"
#include "net/codec/charset.h"

namespace netloom {

enum TMimePrimary : int { MP_TEXT, MP_MULTIPART, MP_MESSAGE, MP_BINARY };

enum TMimeEncoding : int { ME_7BIT, ME_8BIT, ME_QUOTED_PRINTABLE, ME_BASE64, ME_UU, ME_XX };

class TMimePart;

using THookWalkPart = std::function<void(TMimePart& Sender)>;

// The deepest level at which a part may still have children, whatever MaxSubLevel says:
// decomposition recurses once per level, and a crafted message may nest without end. Content
// below it stays in the body of the part at this level.
inline constexpr int kMimeMaxSubLevel = 100;

class TMimePart {
public:
  TMimePart();
  virtual ~TMimePart();
  TMimePart(const TMimePart&) = delete;
  TMimePart& operator=(const TMimePart&) = delete;

  // --- fields --------------------------------------------------------------------------------

  const std::string& Primary() const { return FPrimary; }
  // Stores the value and derives PrimaryCode from its prefix (TEXT, MULTIPART, MESSAGE; any
  // other is MP_BINARY).
  void SetPrimary(const std::string& Value);
  TMimePrimary PrimaryCode() const { return FPrimaryCode; }
  void SetPrimaryCode(TMimePrimary Value) { FPrimaryCode = Value, Touch(); }
  const std::string& Secondary() const { return FSecondary; }
  void SetSecondary(const std::string& Value) { FSecondary = Value, Touch(); }
  const std::string& Encoding() const { return FEncoding; }
  // Stores the value and derives EncodingCode (8BIT, QUOTED-PRINTABLE, BASE64, X-UU, X-XX; any
  // other is ME_7BIT).
  void SetEncoding(const std::string& Value);
  TMimeEncoding EncodingCode() const { return FEncodingCode; }
  void SetEncodingCode(TMimeEncoding Value) { FEncodingCode = Value, Touch(); }
  const std::string& DefaultCharset() const { return FDefaultCharset; }
  void SetDefaultCharset(const std::string& Value) { FDefaultCharset = Value, Touch(); }
  const std::string& Charset() const { return FCharset; }
  // An empty value is ignored; otherwise stores it and derives CharsetCode by name.
  void SetCharset(const std::string& Value);
  TMimeChar CharsetCode() const { return FCharsetCode; }
  void SetCharsetCode(TMimeChar Value) { FCharsetCode = Value, Touch(); }
  TMimeChar TargetCharset() const { return FTargetCharset; }
  void SetTargetCharset(TMimeChar Value) { FTargetCharset = Value; }
  const std::string& Description() const { return FDescription; }
  void SetDescription(const std::string& Value) { FDescription = Value, Touch(); }
  const std::string& Disposition() const { return FDisposition; }
  void SetDisposition(const std::string& Value) { FDisposition = Value, Touch(); }
  const std::string& ContentID() const { return FContentID; }
  void SetContentID(const std::string& Value) { FContentID = Value, Touch(); }
  const std::string& Boundary() const { return FBoundary; }
  void SetBoundary(const std::string& Value) { FBoundary = Value, Touch(); }
  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& Value) { FFileName = Value, Touch(); }

  TStringList& Lines() { return FLines; }
  const TStringList& Lines() const { return FLines; }
  TStringList& PartBody() { return FPartBody; }
  const TStringList& PartBody() const { return FPartBody; }
  TStringList& Headers() { return FHeaders; }
  const TStringList& Headers() const { return FHeaders; }
  TStringList& PrePart() { return FPrePart; }
  const TStringList& PrePart() const { return FPrePart; }
  TStringList& PostPart() { return FPostPart; }
  const TStringList& PostPart() const { return FPostPart; }
  TMemoryStream& DecodedLines() { return FDecodedLines; }
  const TMemoryStream& DecodedLines() const { return FDecodedLines; }

  const THookWalkPart& OnWalkPart() const { return FOnWalkPart; }
  void SetOnWalkPart(THookWalkPart Value) { FOnWalkPart = std::move(Value); }
  int MaxLineLength() const { return FMaxLineLength; }
  void SetMaxLineLength(int Value) { FMaxLineLength = Value; }
  int SubLevel() const { return FSubLevel; }
  void SetSubLevel(int Value) { FSubLevel = Value, Touch(); }
  int MaxSubLevel() const { return FMaxSubLevel; }
  void SetMaxSubLevel(int Value) { FMaxSubLevel = Value, Touch(); }
  bool AttachInside() const { return FAttachInside; }
  void SetAttachInside(bool Value) { FAttachInside = Value, Touch(); }
  bool ConvertCharset() const { return FConvertCharset; }
  void SetConvertCharset(bool Value) { FConvertCharset = Value; }
  bool ForcedHTMLConvert() const { return FForcedHTMLConvert; }
  void SetForcedHTMLConvert(bool Value) { FForcedHTMLConvert = Value; }

  // --- the tree ------------------------------------------------------------------------------

  // Empties the fields and every list but Lines, resets the conversion switches and frees the
  // children. Lines, DefaultCharset, MaxLineLength, SubLevel, MaxSubLevel and OnWalkPart stay.
  void Clear();
  // Copies the fields and lists (not the children, DecodedLines, OnWalkPart, the levels or
  // ForcedHTMLConvert). An empty Charset of Value leaves this part's charset name.
  void Assign(const TMimePart& Value);
  // Assign, then copies of Value's children (with their subtrees) appended after this part's.
  void AssignSubParts(const TMimePart& Value);
  int GetSubPartCount() const { return static_cast<int>(FSubParts.size()); }
  // The child at Index (from 0), or nullptr when there is none.
  TMimePart* GetSubPart(int Index) const;
  void DeleteSubPart(int Index);
  void ClearSubParts();
  // A new last child one level deeper, with this part's DefaultCharset and MaxSubLevel.
  TMimePart* AddSubPart();
  // Whether this part may get children: MaxSubLevel is -1 (no limit) or above SubLevel, and
  // SubLevel is below kMimeMaxSubLevel.
  bool CanSubPart() const;
  // A line that starts a UU-encoded block: "begin " followed by something.
  static bool IsUUcode(std::string_view Value);

  // --- reading -------------------------------------------------------------------------------

  // Lines -> Headers (the header block: up to its first empty line, or up to a line that is
  // neither a field nor a continuation, StartsBody, which begins the body), then the preamble,
  // body parts and epilogue of a multipart (delimiter lines as MatchBoundaryText matches them),
  // the embedded message of a message part, or PartBody.
  void DecomposeParts();
  // The same from header lines and the bytes [AStx, AEtx) of a buffer (line ends CR LF, LF or
  // CR). Nothing outside the range is read.
  void DecomposePartsBinary(const TStringList& AHeader, const char* AStx, const char* AEtx);
  // Sets the fields from Headers.
  void DecodePartHeader();
  // Rebuilds DecodedLines from PartBody: transfer decoding, then charset conversion of text.
  void DecodePart();
  // OnWalkPart on this part, then (count read afterwards) on each child's subtree in order.
  void WalkPart();

  // --- writing -------------------------------------------------------------------------------

  // DecodedLines -> PartBody (transfer encoding; text converted into CharsetCode first).
  void EncodePart();
  // The fields -> Headers.
  void EncodePartHeader();
  // Headers (folded to MaxLineLength), PrePart, children with boundaries, PostPart and
  // PartBody -> Lines, recursively.
  void ComposeParts();
  // Primary and Secondary from a file name's extension (application/octet-stream when unknown).
  void MimeTypeFromExt(const std::string& Value);

private:
  // What a decomposition made of this part, to tell whether it still stands.
  struct TDecomposedState {
    bool Valid = false;
    uint64_t Lines = 0, Headers = 0, PartBody = 0, PrePart = 0, PostPart = 0;
    uint64_t Fields = 0;
  };

  void Touch() { ++FFieldChanges; }
  // The part and its subtree are as their last DecomposeParts left them.
  bool DecompositionStands() const;
  void RecordDecomposition();
  // Resets what a decomposition resets, in a part whose decomposition stands; Descendant also
  // resets what only a newly made child has.
  void ResetDecomposed(bool Descendant);
  void DecomposeMessageBody(int Index);
  void AppendBody(int Index);
  void ScanAttachInside(const TStringList& List);

  std::string FPrimary;
  TMimePrimary FPrimaryCode = MP_TEXT;
  std::string FSecondary;
  std::string FEncoding;
  TMimeEncoding FEncodingCode = ME_7BIT;
  std::string FDefaultCharset;
  std::string FCharset;
  TMimeChar FCharsetCode = ISO_8859_1;
  TMimeChar FTargetCharset;
  std::string FDescription;
  std::string FDisposition;
  std::string FContentID;
  std::string FBoundary;
  std::string FFileName;
  TStringList FLines;
  TStringList FPartBody;
  TStringList FHeaders;
  TStringList FPrePart;
  TStringList FPostPart;
  TMemoryStream FDecodedLines;
  std::vector<std::unique_ptr<TMimePart>> FSubParts;
  THookWalkPart FOnWalkPart;
  int FMaxLineLength = 78;
  int FSubLevel = 0;
  int FMaxSubLevel = -1;
  bool FAttachInside = false;
  bool FConvertCharset = true;
  bool FForcedHTMLConvert = false;
  bool FBinaryDecomposer = false;

  uint64_t FFieldChanges = 0;
  TDecomposedState FDecomposed;
};

// The file name a part carries, for saving it: FileName when the part tree read one (from the
// plain filename parameter of Content-Disposition, or the name parameter of a text or other leaf
// part's Content-Type, RFC 2047 encoded words decoded); otherwise a name given only in the forms
// of RFC 2231 (filename*=UTF-8''..., filename*0*=..., and for those leaf parts name*=...), read
// with GetParameterRfc2231 into UTF-8 and reduced to its last path component (after the last '/'
// or '\'). Empty when the part names no file. The name is not otherwise made safe: control
// bytes and ".." are the caller's to refuse.
std::string PartFileName(const TMimePart& Part);
// The bytes of the message that a message/* part carries, as they came: the part's Lines after
// its own header block (read as DecomposeParts reads it) and after the blank lines that follow
// it, each line followed by CR LF, transfer-decoded when the part's EncodingCode is Base64 or
// quoted-printable (RFC 2046 section 5.2.1 allows neither, yet mailers encode forwarded
// messages). Unlike the embedded message that DecomposeParts makes the part's child, the lines
// keep their trailing blanks. The part must have been read by DecomposeParts (which sets its
// encoding); DecomposePartsBinary keeps no body in Lines.
std::string EmbeddedMessageBytes(const TMimePart& Part);

// A new boundary: the tick counter after it has moved (8 hex digits), '_', a random number
// (8 hex digits) and "_Netloom_boundary".
std::string GenerateBoundary();
// The media type "primary/subtype" for a file name, from the extension of its last path component
// (the whole name when it has none), upper-cased and cut after its first dot, looked up in the
// one table of known extensions; "application/octet-stream" for anything else. The subtypes keep
// the table's case ("image/PNG").
std::string MimeTypeFromExt(std::string_view FileName);
// The file name extension for a media type, from the table MimeTypeFromExt reads: lower case,
// without the dot, the first extension the table lists for the type ("image/jpeg" gives "jpeg").
// Type and subtype are compared without regard to case, and parameters after ';' are ignored.
// "bin" for a type the table does not know, or none. The result is always a safe piece of a
// file name, letters and digits only, for naming a part that came without a name.
std::string ExtFromMimeType(std::string_view MediaType);

} // namespace netloom
