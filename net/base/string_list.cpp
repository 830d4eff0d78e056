#include "net/base/string_list.h"

#include "net/base/stream.h"

namespace netloom {

namespace {

char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

} // namespace

int TStringList::Add(std::string line) {
  FItems.push_back(std::move(line));
  return Count() - 1;
}

void TStringList::AddStrings(const TStringList& lines) {
  FItems.insert(FItems.end(), lines.FItems.begin(), lines.FItems.end());
}

void TStringList::Insert(int index, std::string line) {
  if (index < 0 || index > Count()) index = Count();
  FItems.insert(FItems.begin() + index, std::move(line));
}

void TStringList::Delete(int index) {
  if (index >= 0 && index < Count()) FItems.erase(FItems.begin() + index);
}

bool TStringList::Same(std::string_view a, std::string_view b) const {
  if (a.size() != b.size()) return false;
  if (FCaseSensitive) return a == b;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

int TStringList::IndexOf(std::string_view line) const {
  for (int i = 0; i < Count(); ++i)
    if (Same(FItems[static_cast<size_t>(i)], line)) return i;
  return -1;
}

std::string TStringList::Text() const {
  size_t size = 0;
  for (const auto& line : FItems)
    size += line.size() + 1;
  std::string text;
  text.reserve(size);
  for (const auto& line : FItems) {
    text += line;
    text += '\n';
  }
  return text;
}

void TStringList::SetText(std::string_view text) {
  FItems.clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      FItems.emplace_back(text.substr(start));
      break;
    }
    FItems.emplace_back(text.substr(start, end - start));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
}

std::string TStringList::Names(int index) const {
  const std::string& line = (*this)[index];
  size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

std::string TStringList::ValueFromIndex(int index) const {
  const std::string& line = (*this)[index];
  size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

int TStringList::IndexOfName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    std::string_view line = FItems[static_cast<size_t>(i)];
    size_t eq = line.find('=');
    if (eq != std::string_view::npos && Same(line.substr(0, eq), name)) return i;
  }
  return -1;
}

std::string TStringList::Values(std::string_view name) const {
  int index = IndexOfName(name);
  return index < 0 ? std::string() : ValueFromIndex(index);
}

void TStringList::SetValues(std::string_view name, std::string_view value) {
  int index = IndexOfName(name);
  if (value.empty()) {
    Delete(index);
    return;
  }
  std::string line = std::string(name) + '=' + std::string(value);
  if (index < 0)
    Add(std::move(line));
  else
    FItems[static_cast<size_t>(index)] = std::move(line);
}

void TStringList::LoadFromStream(TStream& stream) {
  std::string bytes(static_cast<size_t>(stream.Size() - stream.Position()), '\0');
  bytes.resize(static_cast<size_t>(stream.Read(bytes.data(), static_cast<int64_t>(bytes.size()))));
  SetText(bytes);
}

void TStringList::SaveToStream(TStream& stream) const {
  std::string text = Text();
  stream.Write(text.data(), static_cast<int64_t>(text.size()));
}

void TStringList::LoadFromFile(const std::string& path) {
  TFileStream file(path, fmOpenRead);
  LoadFromStream(file);
}

void TStringList::SaveToFile(const std::string& path) const {
  TFileStream file(path, fmCreate);
  SaveToStream(file);
}

} // namespace netloom
