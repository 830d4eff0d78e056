// The line list of a memo, as the programs write through it. A window's memo implements it over
// its text widget; TStringLines implements it over a plain netloom::TStringList, so that code
// which writes to a memo runs, and is tested, without a display.
//
// A text widget takes only well-formed UTF-8 and refuses anything else whole, so that a line
// with one stray byte would vanish without a trace. Every text that enters a list is therefore
// made displayable first (ValidUtf8): what the memo shows, its Text() and the file SaveToFile
// writes are always the same bytes.
#pragma once

#include <string>
#include <string_view>

#include "net/base/string_list.h"

namespace ui {

// Text with every byte that is not part of a well-formed UTF-8 sequence (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF), and every 0 byte, replaced by U+FFFD, one per
// maximal ill-formed subpart (Unicode 15, section 3.9, "U+FFFD Substitution of Maximal
// Subparts"). Well-formed text comes back unchanged.
std::string ValidUtf8(std::string_view Text);
// Whether ValidUtf8 would return Text unchanged.
bool IsValidUtf8(std::string_view Text);

class TLines {
public:
  virtual ~TLines() = default;

  int Count() const { return DoCount(); }
  std::string Strings(int Index) const { return DoStrings(Index); }
  // Appends Line; a line break inside it (CR LF, LF or CR) starts a further line, so one Add
  // of a text of three lines adds three lines.
  void Add(std::string_view Line);
  // The lines joined, each followed by LF.
  std::string Text() const { return DoText(); }
  // Replaces the lines by those of Value (split at CR LF, LF or CR).
  void SetText(std::string_view Value);
  void Clear() { DoSetText(""); }
  // Writes Text() to the file, replacing it; throws netloom::EFileError when that fails.
  void SaveToFile(const std::string& FileName) const;

protected:
  virtual int DoCount() const = 0;
  virtual std::string DoStrings(int Index) const = 0;
  // Valid UTF-8 only.
  virtual void DoAdd(std::string_view Line) = 0;
  virtual std::string DoText() const = 0;
  // Valid UTF-8 only.
  virtual void DoSetText(std::string_view Value) = 0;
};

// A TLines over a TStringList of its own, for running without a window.
class TStringLines : public TLines {
public:
  netloom::TStringList& List() { return FList; }
  const netloom::TStringList& List() const { return FList; }

protected:
  int DoCount() const override { return FList.Count(); }
  std::string DoStrings(int Index) const override { return FList[Index]; }
  void DoAdd(std::string_view Line) override;
  std::string DoText() const override { return FList.Text(); }
  void DoSetText(std::string_view Value) override { FList.SetText(Value); }

private:
  netloom::TStringList FList;
};

} // namespace ui
