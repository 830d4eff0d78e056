#include "ui/settings.h"

#include <charconv>
#include <cstdlib>
#include <glib.h>
#include <glib/gstdio.h>

#include "ui/forms.h"

namespace ui {

namespace {

std::string Text(std::string_view View) {
  return std::string(View);
}

} // namespace

std::string ConfigHome() {
  // A relative path in the variable would depend on the working folder: it counts as none.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return config;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : g_get_home_dir()) + "/.config";
}

TSettings::TSettings(std::string_view Program)
    : FPath(ConfigHome() + "/" + Text(Program) + "/settings.ini"), FFile(g_key_file_new()) {
  // A file that cannot be read or parsed counts as none: the window starts with its defaults.
  g_key_file_load_from_file(FFile, FPath.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
}

TSettings::~TSettings() {
  g_key_file_free(FFile);
}

std::string TSettings::Get(std::string_view Group, std::string_view Key,
                           std::string_view Default) const {
  // g_key_file_set_string escapes line breaks, tabs and a leading blank, and this undoes it:
  // the value comes back as it was typed.
  gchar* value = g_key_file_get_string(FFile, Text(Group).c_str(), Text(Key).c_str(), nullptr);
  if (value == nullptr) return Text(Default);
  std::string result(value);
  g_free(value);
  return result;
}

void TSettings::Set(std::string_view Group, std::string_view Key, std::string_view Value) {
  g_key_file_set_string(FFile, Text(Group).c_str(), Text(Key).c_str(), Text(Value).c_str());
}

void TSettings::Remove(std::string_view Group, std::string_view Key) {
  g_key_file_remove_key(FFile, Text(Group).c_str(), Text(Key).c_str(), nullptr);
}

bool TSettings::Save() {
  gchar* folder = g_path_get_dirname(FPath.c_str());
  const bool made = g_mkdir_with_parents(folder, 0700) == 0;
  g_free(folder);
  if (!made) return false;
  gsize length = 0;
  gchar* data = g_key_file_to_data(FFile, &length, nullptr);
  // A temporary file renamed over the old one, synced first: a crash leaves the old file or the
  // new one, never half of it; 0600, since the user name is nobody else's business.
  const gboolean written =
      g_file_set_contents_full(FPath.c_str(), data, static_cast<gssize>(length),
                               G_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr);
  g_free(data);
  return written != FALSE;
}

namespace {

constexpr const char* kBoundsKeys[] = {"Left", "Top", "Width", "Height"};

} // namespace

void RememberBounds(TSettings& Settings, const TForm& Form) {
  int bounds[4] = {};
  Form.GetBounds(bounds[0], bounds[1], bounds[2], bounds[3]);
  for (int i = 0; i < 4; ++i)
    Settings.Set(Form.ClassName(), kBoundsKeys[i], std::to_string(bounds[i]));
}

void RestoreBounds(const TSettings& Settings, TForm& Form) {
  int bounds[4] = {};
  for (int i = 0; i < 4; ++i) {
    const std::string value = Settings.Get(Form.ClassName(), kBoundsKeys[i], "");
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), bounds[i]);
    if (value.empty() || error != std::errc() || end != value.data() + value.size()) return;
  }
  if (bounds[2] <= 0 || bounds[3] <= 0) return;
  Form.SetBounds(bounds[0], bounds[1], bounds[2], bounds[3]);
}

} // namespace ui
