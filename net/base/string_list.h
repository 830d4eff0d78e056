// TStringList: an ordered list of byte strings (lines), the line-list type of every protocol
// layer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace netloom {

class TStream;

class TStringList {
public:
  using iterator = std::vector<std::string>::iterator;
  using const_iterator = std::vector<std::string>::const_iterator;

  TStringList() = default;
  TStringList(std::initializer_list<std::string> lines) : FItems(lines) {}

  int Count() const { return static_cast<int>(FItems.size()); }
  bool Empty() const { return FItems.empty(); }
  const std::string& operator[](int index) const { return FItems.at(static_cast<size_t>(index)); }
  std::string& operator[](int index) { return FItems.at(static_cast<size_t>(index)); }
  const std::string& Strings(int index) const { return (*this)[index]; }
  void SetStrings(int index, std::string value) { (*this)[index] = std::move(value); }

  // Appends a line and returns its index.
  int Add(std::string line);
  void AddStrings(const TStringList& lines);
  void Insert(int index, std::string line);
  void Delete(int index);
  void Clear() { FItems.clear(); }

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

  iterator begin() { return FItems.begin(); }
  iterator end() { return FItems.end(); }
  const_iterator begin() const { return FItems.begin(); }
  const_iterator end() const { return FItems.end(); }
  const std::vector<std::string>& Items() const { return FItems; }

  friend bool operator==(const TStringList& a, const TStringList& b) {
    return a.FItems == b.FItems;
  }

private:
  bool Same(std::string_view a, std::string_view b) const;

  std::vector<std::string> FItems;
  bool FCaseSensitive = false;
};

using TStrings = TStringList;

} // namespace netloom
