// Forms and the components on them.
//
// A form is a window made from its stored layout: a layout file compiled into the program as a
// resource (ui_add_layouts in ui/CMakeLists.txt) under /netloom/forms/<class name>.ui. The
// layout places every component in pixels relative to the window's client area, names it, and
// gives its settings and tab order; a form class declares its components as members, each
// bound by name to its part of the layout when the form is created:
//
//   class TForm1 : public ui::TForm {
//   public:
//     TForm1() : TForm("TForm1") { Button1.SetOnClick([this](auto& S) { Button1Click(S); }); }
//     ui::TButton Button1{*this, "Button1"};
//     void Button1Click(ui::TComponent& Sender);
//   };
//
// With the application's Scaled switch on, every position and size of the layout, which is
// drawn for a screen of 96 pixels per inch, is scaled to the screen's resolution when the form
// is created.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkBuilder GtkBuilder;
typedef struct _GtkWidget GtkWidget;
typedef struct _GObject GObject;

namespace ui {

class TForm;
class TComponent;

// A form without its stored layout, a layout that cannot be read, or a component of the form's
// class that the layout lacks or gives as another kind.
class ELayoutError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// An event handler; Sender is the component whose event it is.
using TNotifyEvent = std::function<void(TComponent& Sender)>;

class TComponent {
public:
  TComponent(TForm& Owner, std::string_view Name);
  virtual ~TComponent() = default;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  const std::string& Name() const { return FName; }
  TForm& Owner() const { return FOwner; }

protected:
  // Runs Handler for this component from a signal of the toolkit. An exception that leaves the
  // handler goes to the application's exception handler here: it must never unwind through the
  // toolkit's C frames.
  void Dispatch(const TNotifyEvent& Handler) noexcept;

private:
  TForm& FOwner;
  std::string FName;
};

// A component with a widget in the form's client area.
class TControl : public TComponent {
public:
  // Binds to the widget of this name in the owner's layout, which must be of WidgetType (a GType);
  // Kind names the expected kind in the error otherwise.
  TControl(TForm& Owner, std::string_view Name, unsigned long WidgetType, const char* Kind);
  ~TControl() override;

  // Place and size in the client area, in screen pixels (scaled when the form was).
  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  // The place in the order in which Tab visits the form's controls; -1 when Tab skips it.
  int TabOrder() const;

  bool Focused() const;
  void SetFocus();

  // The toolkit's widget, placed in the client area.
  GtkWidget* Handle() const { return FHandle; }

protected:
  // Connects a toolkit signal of Instance to Callback with this control as its data; the
  // connection is undone when the control is destroyed.
  void Connect(void* Instance, const char* Signal, void (*Callback)());

private:
  GtkWidget* FHandle;
  struct TConnection {
    GObject* Instance;
    unsigned long Id;
  };
  std::vector<TConnection> FConnections;
};

class TForm {
public:
  // Creates the window from the layout resource named after ClassName. Without that resource
  // the form is an empty window, or, when the application requires stored layouts, creating it
  // fails with ELayoutError.
  explicit TForm(std::string_view ClassName);
  virtual ~TForm();
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  const std::string& ClassName() const { return FClassName; }
  std::string Caption() const;
  void SetCaption(std::string_view Value);
  // The window's place on screen and the size of its client area, as the layout gave them
  // (scaled when the form was).
  int Left() const { return FLeft; }
  int Top() const { return FTop; }
  int ClientWidth() const { return FClientWidth; }
  int ClientHeight() const { return FClientHeight; }
  // The window's place on screen and its size as they are now, after the user moved or resized
  // it: screen pixels, the place of its frame and the size of its client area.
  void GetBounds(int& ALeft, int& ATop, int& AWidth, int& AHeight) const;
  // Moves and sizes the window as the user would; before it is shown, where it will appear.
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);

  void Show();
  void Hide();
  // Hides the form; closing the application's main form ends the application's event loop.
  void Close();
  // Asked when the user closes the window by its frame: false keeps it open (a form whose work
  // must end first closes itself later). Unassigned, the window closes.
  void SetOnCloseQuery(std::function<bool()> Value) { FOnCloseQuery = std::move(Value); }
  bool Visible() const;

  // A layout value in pixels for a 96-dpi screen, in pixels for this form: scaled when the form
  // was created scaled, rounded to the nearest pixel.
  int Scale(int DesignPixels) const;

  GtkWidget* Handle() const { return FWindow; }
  GtkWidget* ClientArea() const { return FClientArea; }

  // For binding components: the layout object of that name, or nullptr.
  GObject* LayoutObject(std::string_view Name) const;

private:
  void LoadLayout(const std::string& Resource);
  void MakeEmptyWindow();
  void ScaleLayout();

  std::string FClassName;
  GtkBuilder* FBuilder = nullptr;
  GtkWidget* FWindow = nullptr;
  GtkWidget* FClientArea = nullptr;
  double FScale = 1.0;
  int FLeft = -1;
  int FTop = -1;
  int FClientWidth = 0;
  int FClientHeight = 0;
  unsigned long FDeleteHandler = 0;
  std::function<bool()> FOnCloseQuery;
};

} // namespace ui
