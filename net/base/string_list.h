// TStringList: an ordered list of byte strings (lines), the line-list type of every protocol
// layer.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace netloom {

class TStream;

class TStringList {
public:
  using iterator = std::string*;
  using const_iterator = const std::string*;

  TStringList() = default;
  TStringList(std::initializer_list<std::string> lines);
  // Copies share the lines until one side changes them (copy on write): copying a list, or a
  // range of one (AssignRange), costs no line copies.
  TStringList(const TStringList& other) = default;
  TStringList(TStringList&& other) noexcept;
  TStringList& operator=(const TStringList& other);
  TStringList& operator=(TStringList&& other) noexcept;

  int Count() const { return static_cast<int>(FCount); }
  bool Empty() const { return FCount == 0; }
  const std::string& operator[](int index) const { return Line(index); }
  std::string& operator[](int index);
  const std::string& Strings(int index) const { return Line(index); }
  void SetStrings(int index, std::string value) { (*this)[index] = std::move(value); }

  // Appends a line and returns its index.
  int Add(std::string line);
  void AddStrings(const TStringList& lines);
  // The lines [First, First + Count) of Source (clamped to its lines) replace this list's lines,
  // sharing Source's storage.
  void AssignRange(const TStringList& Source, int First, int Count);
  void Insert(int index, std::string line);
  void Delete(int index);
  void Clear();

  // Comparisons in IndexOf and the name=value lookups ignore ASCII case unless CaseSensitive is
  // set, as the platform's string lists do.
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool value) { FCaseSensitive = value; }
  // The index of the first line equal to the value, or -1.
  int IndexOf(std::string_view line) const;

  // The whole text: every line followed by LF, the last one included.
  std::string Text() const;
  // Replaces the lines with the text split at CR LF, LF or CR. A line end at the very end does
  // not start another (empty) line.
  void SetText(std::string_view text);

  // Name/value access: a line "name=value" is a pair; the name is the text before the first '='.
  std::string Names(int index) const;
  std::string ValueFromIndex(int index) const;
  int IndexOfName(std::string_view name) const;
  // The value of the first line named `name`, or empty.
  std::string Values(std::string_view name) const;
  // Sets the value of the first line named `name` or appends "name=value"; an empty value
  // deletes the line.
  void SetValues(std::string_view name, std::string_view value);

  // Loading splits like SetText; saving writes Text().
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  void LoadFromFile(const std::string& path);
  void SaveToFile(const std::string& path) const;

  // Non-const access may change the lines: it counts as a change and unshares them.
  iterator begin();
  iterator end() { return begin() + FCount; }
  const_iterator begin() const { return FStore ? FStore->data() + FFirst : nullptr; }
  const_iterator end() const { return begin() + FCount; }
  std::vector<std::string> Items() const { return {begin(), end()}; }

  // Grows by one with every change of the lines (and with every non-const access that could
  // change them): whoever derived something from the lines can tell whether it still holds.
  uint64_t ChangeCount() const { return FChangeCount; }

  friend bool operator==(const TStringList& a, const TStringList& b);

private:
  using TStore = std::vector<std::string>;

  const std::string& Line(int index) const;
  bool Same(std::string_view a, std::string_view b) const;
  // Makes the lines this list's own, unshared and starting at the store's front, and counts a
  // change.
  TStore& Own();

  std::shared_ptr<TStore> FStore;
  size_t FFirst = 0;
  size_t FCount = 0;
  uint64_t FChangeCount = 0;
  bool FCaseSensitive = false;
};

using TStrings = TStringList;

// Lines read with LF as the only line end (the lines of a POP3 reply) made the lines SetText
// reads from the same bytes: every CR left inside a line ends a line there. Lines without a CR
// are kept as they are (a list without any is not touched at all).
void SplitLinesAtCR(TStringList& Lines);

} // namespace netloom
