// What a program remembers between starts: the non-secret fields of its window, in
// $XDG_CONFIG_HOME/<program>/settings.ini (~/.config when XDG_CONFIG_HOME is unset or not an
// absolute path, which the desktop's folder rules ignore), one group per window, as a
// GLib key file. The folder is made 0700 and the file written 0600, whole or not at all. A
// password or token never goes in here.
//
//   ui::TSettings settings("tovrel");
//   form.POP3Server.SetText(settings.Get("TForm1", "POP3Server", form.POP3Server.Text()));
//   settings.Set("TForm1", "POP3Server", form.POP3Server.Text());
//   settings.Save();
#pragma once

#include <string>
#include <string_view>

typedef struct _GKeyFile GKeyFile;

namespace ui {

class TSettings {
public:
  // Reads the program's file when there is one; a missing or unreadable file leaves every
  // value at its default.
  explicit TSettings(std::string_view Program);
  ~TSettings();
  TSettings(const TSettings&) = delete;
  TSettings& operator=(const TSettings&) = delete;

  // The file's path.
  const std::string& Path() const { return FPath; }
  // The stored value, or Default when none is stored.
  std::string Get(std::string_view Group, std::string_view Key, std::string_view Default) const;
  void Set(std::string_view Group, std::string_view Key, std::string_view Value);
  // Drops a key, so that its default comes back.
  void Remove(std::string_view Group, std::string_view Key);
  // Writes the file; false when it cannot be written (the program goes on without it).
  bool Save();

private:
  std::string FPath;
  GKeyFile* FFile;
};

class TForm;

// A window's place and size (TForm::GetBounds) in its group, as Left, Top, Width and Height.
void RememberBounds(TSettings& Settings, const TForm& Form);
// Puts the window where RememberBounds found it. Without all four values as numbers, or with a
// size that is not above 0, the window stays where and as large as its layout says.
void RestoreBounds(const TSettings& Settings, TForm& Form);

// $XDG_CONFIG_HOME, or $HOME/.config when it is unset, empty or relative.
std::string ConfigHome();

} // namespace ui
