/*
 * Holds a list of lines as a window (FFirst, FCount) onto a reference-counted vector, so that
 * copies and ranges can share one store. Reads go through the window; edits in place first call
 * Own, which gives the list a private vector holding exactly its lines, and then keep FCount in
 * step with it. Operations that replace the whole content set a new store and window instead. Text
 * splitting, name=value access and stream loading are built on these steps, and FChangeCount lets
 * users of a list notice that it changed.
 */
#include "net/base/string_list.h"

#include <algorithm>
#include <stdexcept>

#include "net/base/stream.h"

namespace netloom {

namespace {

char UpperAscii(char c) {
  // Bytes outside a..z pass unchanged, so accented letters match only byte for byte.
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

} // namespace

TStringList::TStringList(std::initializer_list<std::string> lines)
    : FStore(std::make_shared<TStore>(lines)), FCount(lines.size()) {}

TStringList::TStringList(TStringList&& other) noexcept
    : FStore(std::move(other.FStore)), FFirst(other.FFirst), FCount(other.FCount),
      FCaseSensitive(other.FCaseSensitive) {
  // The moved-from list has no store any more, so its window must be emptied with it; a null store
  // goes with a count of 0 throughout.
  other.FFirst = 0;
  other.FCount = 0;
  ++other.FChangeCount;
}

TStringList& TStringList::operator=(const TStringList& other) {
  if (this != &other) {
    FStore = other.FStore;
    FFirst = other.FFirst;
    FCount = other.FCount;
    FCaseSensitive = other.FCaseSensitive;
    // The other list's counter is not taken over: a copied value could equal one that an observer
    // of this list remembered, and the change would go unnoticed.
    ++FChangeCount;
  }
  return *this;
}

TStringList& TStringList::operator=(TStringList&& other) noexcept {
  // Without this test a self-move would reset the window and lose the lines.
  if (this != &other) {
    FStore = std::move(other.FStore);
    FFirst = other.FFirst;
    FCount = other.FCount;
    FCaseSensitive = other.FCaseSensitive;
    other.FFirst = 0;
    other.FCount = 0;
    ++other.FChangeCount;
    ++FChangeCount;
  }
  return *this;
}

const std::string& TStringList::Line(int index) const {
  // The limit is FCount, not the size of the store, which may hold lines outside the window. With
  // FFirst 3, index 2 reads store element 5.
  if (index < 0 || static_cast<size_t>(index) >= FCount)
    throw std::out_of_range("TStringList: index " + std::to_string(index) + " out of range");
  return (*FStore)[FFirst + static_cast<size_t>(index)];
}

std::string& TStringList::operator[](int index) {
  // Called for its range check alone, and before Own, so that a bad index neither copies the lines
  // nor counts as a change.
  Line(index);
  return Own()[static_cast<size_t>(index)];
}

TStringList::TStore& TStringList::Own() {
  ++FChangeCount;
  if (!FStore) {
    FStore = std::make_shared<TStore>();
  } else if (FStore.use_count() > 1 || FFirst != 0 || FCount != FStore->size()) {
    auto first = FStore->begin() + static_cast<std::ptrdiff_t>(FFirst);
    FStore = std::make_shared<TStore>(first, first + static_cast<std::ptrdiff_t>(FCount));
    FFirst = 0;
  }
  return *FStore;
}

TStringList::iterator TStringList::begin() {
  // An empty list has nothing to unshare and counts no change. Otherwise end() calls this again,
  // and the second Own finds the store already private, so both pointers lie in the same vector.
  return FCount == 0 ? nullptr : Own().data();
}

int TStringList::Add(std::string line) {
  Own().push_back(std::move(line));
  return static_cast<int>(FCount++);
}

void TStringList::AddStrings(const TStringList& lines) {
  if (lines.FCount == 0) return;
  // An empty list can share the source's store instead of copying its lines.
  if (FCount == 0) {
    AssignRange(lines, 0, lines.Count());
    return;
  }
  // Copied before Own(): the source may be this very list.
  TStore copy(lines.begin(), lines.end());
  TStore& store = Own();
  store.insert(store.end(), std::make_move_iterator(copy.begin()),
               std::make_move_iterator(copy.end()));
  FCount = store.size();
}

void TStringList::AssignRange(const TStringList& Source, int First, int Count) {
  // The start is clamped first, then the count to what remains: First 3 and Count 10 on 5 lines
  // give 2 lines. Results go into locals because Source may be this list.
  const size_t first = std::min(static_cast<size_t>(std::max(First, 0)), Source.FCount);
  const size_t count = std::min(static_cast<size_t>(std::max(Count, 0)), Source.FCount - first);
  std::shared_ptr<TStore> store = count == 0 ? nullptr : Source.FStore;
  FFirst = count == 0 ? 0 : Source.FFirst + first;
  FStore = std::move(store);
  FCount = count;
  ++FChangeCount;
}

void TStringList::Insert(int index, std::string line) {
  // An index out of range appends the line.
  if (index < 0 || index > Count()) index = Count();
  TStore& store = Own();
  store.insert(store.begin() + index, std::move(line));
  ++FCount;
}

void TStringList::Delete(int index) {
  // An index out of range is ignored; SetValues relies on this when it passes -1.
  if (index < 0 || index >= Count()) return;
  TStore& store = Own();
  store.erase(store.begin() + index);
  --FCount;
}

void TStringList::Clear() {
  FStore.reset();
  FFirst = 0;
  FCount = 0;
  ++FChangeCount;
}

bool operator==(const TStringList& a, const TStringList& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool TStringList::Same(std::string_view a, std::string_view b) const {
  // Folding ASCII case keeps the length, so different lengths settle the answer.
  if (a.size() != b.size()) return false;
  if (FCaseSensitive) return a == b;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

int TStringList::IndexOf(std::string_view line) const {
  for (int i = 0; i < Count(); ++i)
    if (Same(Line(i), line)) return i;
  return -1;
}

std::string TStringList::Text() const {
  size_t size = 0;
  for (const auto& line : *this)
    size += line.size() + 1;
  std::string text;
  text.reserve(size);
  for (const auto& line : *this) {
    text += line;
    text += '\n';
  }
  return text;
}

void TStringList::SetText(std::string_view text) {
  // The new lines are built apart from the old store, so the text may be a view into one of this
  // list's own lines.
  auto store = std::make_shared<TStore>();
  size_t start = 0;
  while (start < text.size()) {
    // A plain loop: find_first_of would search its two-byte set once per byte.
    size_t end = start;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n')
      ++end;
    if (end == text.size()) {
      store->emplace_back(text.substr(start));
      break;
    }
    store->emplace_back(text.substr(start, end - start));
    start = end + 1;
    // CR LF counts as one line end: "a" CR LF LF "b" gives "a", an empty line and "b".
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  // Must be read before the store is moved away below.
  FCount = store->size();
  FFirst = 0;
  FStore = FCount == 0 ? nullptr : std::move(store);
  ++FChangeCount;
}

std::string TStringList::Names(int index) const {
  const std::string& line = (*this)[index];
  size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

std::string TStringList::ValueFromIndex(int index) const {
  const std::string& line = (*this)[index];
  // Only the first '=' splits: "a=b=c" has the value "b=c".
  size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

int TStringList::IndexOfName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    std::string_view line = Line(i);
    size_t eq = line.find('=');
    // Lines without '=' are passed over, even when the whole line equals the name.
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
  // Built before the list is touched, since name and value may be views into its lines. A replaced
  // line takes the name as spelled in this call.
  std::string line = std::string(name) + '=' + std::string(value);
  if (index < 0)
    Add(std::move(line));
  else
    (*this)[index] = std::move(line);
}

void TStringList::LoadFromStream(TStream& stream) {
  // Takes the bytes from the stream's current position to its end; the buffer is then cut to what
  // was really read.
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

void SplitLinesAtCR(TStringList& Lines) {
  const auto hasCR = [](const std::string& Line) { return Line.find('\r') != std::string::npos; };
  // Looking through a const reference avoids the non-const begin(), which would unshare the lines
  // and count a change even when there is no CR.
  const TStringList& view = Lines;
  if (std::none_of(view.begin(), view.end(), hasCR)) return;
  TStringList split;
  for (std::string& line : Lines) {
    if (!hasCR(line)) {
      split.Add(std::move(line));
      continue;
    }
    // The line came without the LF (or CR LF) that ended it, so every CR in it ends a line,
    // a CR at its very end included: "a" CR CR LF is read as "a" and an empty line.
    size_t start = 0;
    for (size_t cr = line.find('\r'); cr != std::string::npos; cr = line.find('\r', start)) {
      split.Add(line.substr(start, cr - start));
      start = cr + 1;
    }
    // The rest after the last CR becomes a line even when empty.
    split.Add(line.substr(start));
  }
  Lines = std::move(split);
}

} // namespace netloom
