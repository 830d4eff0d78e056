/*
 * Builds a window from a stored GtkBuilder layout and ties C++ objects to its widgets by name. The
 * TForm constructor loads and scales the layout first; components declared as members of a derived
 * form are constructed after it, so they look up widgets that already have their final place and
 * size. Destruction runs the other way: the controls drop their signal connections while the
 * widgets still exist, then ~TForm destroys the window and releases the builder.
 */
#include "ui/forms.h"

#include <cmath>
#include <cstdio>
#include <gtk/gtk.h>

#include "ui/application.h"
#include "ui/layout_widgets.h"
#include "ui/lines.h"

namespace ui {
namespace {

// Layouts are drawn for this resolution.
constexpr double kDesignPixelsPerInch = 96.0;
constexpr const char* kLayoutFolder = "/netloom/forms/";

bool ResourceExists(const std::string& Path) {
  return g_resources_get_info(Path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr,
                              nullptr);
}

std::string TypeName(GObject* Object) {
  return Object ? G_OBJECT_TYPE_NAME(Object) : "nothing";
}

} // namespace

// --- TComponent --------------------------------------------------------------------------------

TComponent::TComponent(TForm& Owner, std::string_view Name) : FOwner(Owner), FName(Name) {}

// An empty handler is skipped. Something thrown that is not a std::exception is wrapped in a
// runtime_error, so that HandleException gets the same kind of argument in both cases. Because of
// noexcept, an exception leaving HandleException itself would end the program.
void TComponent::Dispatch(const TNotifyEvent& Handler) noexcept {
  if (!Handler) return;
  try {
    Handler(*this);
  } catch (const std::exception& E) {
    Application.HandleException(*this, E);
  } catch (...) {
    Application.HandleException(*this, std::runtime_error("an unknown exception was raised"));
  }
}

// --- TControl ----------------------------------------------------------------------------------

TControl::TControl(TForm& Owner, std::string_view Name, unsigned long WidgetType, const char* Kind)
    : TComponent(Owner, Name) {
  GObject* object = Owner.LayoutObject(Name);
  if (!object)
    throw ELayoutError("the layout of " + Owner.ClassName() + " has no component " +
                       std::string(Name));
  // The check also accepts types derived from WidgetType.
  if (!G_TYPE_CHECK_INSTANCE_TYPE(object, WidgetType))
    throw ELayoutError("the component " + std::string(Name) + " in the layout of " +
                       Owner.ClassName() + " must be " + Kind + ", not " + TypeName(object));
  FHandle = GTK_WIDGET(object);
  // Left, Top and TabOrder read settings that the client area holds for its direct children, so a
  // widget nested deeper is refused here.
  if (gtk_widget_get_parent(FHandle) != Owner.ClientArea())
    throw ELayoutError("the component " + std::string(Name) + " in the layout of " +
                       Owner.ClassName() + " is not placed in the form's client area");
}

// Callbacks get this control as their data, and the widget lives on until the form destroys its
// window; a connection left in place could call into a destroyed control. The connected instances
// must still exist at this point.
TControl::~TControl() {
  for (const TConnection& connection : FConnections)
    g_signal_handler_disconnect(connection.Instance, connection.Id);
}

void TControl::Connect(void* Instance, const char* Signal, void (*Callback)()) {
  // The callback's type is erased here, so it must match the signal's real signature, with the
  // TControl pointer as its last argument.
  const gulong id = g_signal_connect(Instance, Signal, Callback, this);
  FConnections.push_back({G_OBJECT(Instance), id});
}

int TControl::Left() const {
  int x = 0;
  gtk_container_child_get(GTK_CONTAINER(Owner().ClientArea()), FHandle, "x", &x, nullptr);
  return x;
}

int TControl::Top() const {
  int y = 0;
  gtk_container_child_get(GTK_CONTAINER(Owner().ClientArea()), FHandle, "y", &y, nullptr);
  return y;
}

// Gives the size requested by the layout, not the one on screen; -1 means that the layout requests
// none.
int TControl::Width() const {
  int width = -1;
  gtk_widget_get_size_request(FHandle, &width, nullptr);
  return width;
}

int TControl::Height() const {
  int height = -1;
  gtk_widget_get_size_request(FHandle, nullptr, &height);
  return height;
}

int TControl::TabOrder() const {
  return ui_client_area_get_tab_order(UI_CLIENT_AREA(Owner().ClientArea()), FHandle);
}

bool TControl::Focused() const {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(Owner().Handle()));
  // The focus may sit on a widget inside a composite control, which counts as the control having
  // it.
  return focus && (focus == FHandle || gtk_widget_is_ancestor(focus, FHandle));
}

void TControl::SetFocus() {
  // A composite control (a memo's scrolled window) hands the focus to its inner widget.
  if (!gtk_widget_child_focus(FHandle, GTK_DIR_TAB_FORWARD)) gtk_widget_grab_focus(FHandle);
}

// --- TForm -------------------------------------------------------------------------------------

TForm::TForm(std::string_view ClassName) : FClassName(ClassName) {
  if (!Application.Initialized())
    throw EInitError("forms can be created only after Application.Initialize");
  // Registers both types before the builder runs, since a layout refers to them by their type
  // names.
  g_type_ensure(UI_TYPE_FORM);
  g_type_ensure(UI_TYPE_CLIENT_AREA);
  const std::string resource = kLayoutFolder + FClassName + ".ui";
  if (ResourceExists(resource)) {
    LoadLayout(resource);
  } else if (Application.RequireDerivedFormResource()) {
    throw ELayoutError("the form class " + FClassName + " has no stored layout (resource " +
                       resource + ")");
  } else {
    MakeEmptyWindow();
  }
  // On a screen of 120 pixels per inch the factor is 120 / 96 = 1.25.
  if (Application.Scaled()) FScale = Application.PixelsPerInch() / kDesignPixelsPerInch;
  ScaleLayout();
  // Closing the window by its frame hides it, as Close does: the form, not the toolkit, owns
  // the window and its widgets.
  FDeleteHandler = g_signal_connect(
      FWindow, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer Self) -> gboolean {
        TForm& form = *static_cast<TForm*>(Self);
        bool close = true;
        // Nothing may unwind through the toolkit's C frames; a query that fails lets the
        // window close.
        try {
          if (form.FOnCloseQuery) close = form.FOnCloseQuery();
        } catch (const std::exception& E) {
          std::fprintf(stderr, "exception while the window was closed: %s\n", E.what());
        }
        if (close) form.Close();
        // TRUE stops GTK's default action, which would destroy the window while FWindow still
        // points to it.
        return TRUE;
      }),
      this);
}

TForm::~TForm() {
  if (FWindow) {
    // Disconnected first, so that no delete-event can reach a form that is being destroyed.
    g_signal_handler_disconnect(FWindow, FDeleteHandler);
    gtk_widget_destroy(FWindow);
  }
  if (FBuilder) g_object_unref(FBuilder);
}

void TForm::LoadLayout(const std::string& Resource) {
  FBuilder = gtk_builder_new();
  // Windows are toolkit toplevels that outlive the builder: a layout refused half-way must not
  // leave those it made behind.
  const auto refuse = [this](const std::string& Message) {
    // The builder still holds its references during the loop, so the listed objects stay valid
    // while windows are destroyed. Only the list itself is freed, not its items.
    GSList* objects = gtk_builder_get_objects(FBuilder);
    for (GSList* item = objects; item; item = item->next)
      if (GTK_IS_WINDOW(item->data)) gtk_widget_destroy(GTK_WIDGET(item->data));
    g_slist_free(objects);
    // A constructor that throws gets no destructor call, so the builder has to be released here.
    g_object_unref(FBuilder);
    FBuilder = nullptr;
    throw ELayoutError(Message);
  };
  GError* error = nullptr;
  if (!gtk_builder_add_from_resource(FBuilder, Resource.c_str(), &error)) {
    // The message is copied because g_error_free releases it, and refuse then leaves by throwing.
    const std::string reason = error->message;
    g_error_free(error);
    refuse("the layout of " + FClassName + " cannot be read: " + reason);
  }
  // A missing object or one of another type leaves area null, so one check below covers every
  // wrong shape.
  GObject* window = gtk_builder_get_object(FBuilder, FClassName.c_str());
  GtkWidget* area = UI_IS_FORM(window) ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
  if (!area || !UI_IS_CLIENT_AREA(area))
    refuse("the layout of " + FClassName + " must hold a UiForm named " + FClassName +
           " whose child is a UiClientArea");
  FWindow = GTK_WIDGET(window);
  FClientArea = area;
}

// FBuilder stays null, so LayoutObject finds nothing and a TControl on such a form fails with
// ELayoutError. The client area is shown here because showing a window does not show its children.
void TForm::MakeEmptyWindow() {
  FWindow = GTK_WIDGET(g_object_new(UI_TYPE_FORM, nullptr));
  FClientArea = GTK_WIDGET(g_object_new(UI_TYPE_CLIENT_AREA, nullptr));
  gtk_container_add(GTK_CONTAINER(FWindow), FClientArea);
  gtk_widget_show(FClientArea);
}

int TForm::Scale(int DesignPixels) const {
  // Negative values mean "not set" and must stay as they are: at a factor of 1.5, -1 would round
  // to -2. At 1.25, 75 becomes 93.75 and so 94.
  if (FScale == 1.0 || DesignPixels < 0) return DesignPixels;
  return static_cast<int>(std::lround(DesignPixels * FScale));
}

// Scales every position and size the layout gives: the window's place and client size, and the
// place and requested size of every child of the client area. Components scale what only they
// know of (column widths, label spacing) when they bind.
void TForm::ScaleLayout() {
  UiForm* form = UI_FORM(FWindow);
  FLeft = Scale(ui_form_get_left(form));
  FTop = Scale(ui_form_get_top(form));
  int width = -1, height = -1;
  gtk_window_get_default_size(GTK_WINDOW(FWindow), &width, &height);
  FClientWidth = Scale(width);
  FClientHeight = Scale(height);
  gtk_window_set_default_size(GTK_WINDOW(FWindow), FClientWidth, FClientHeight);
  // With either coordinate unset, placing the window is left to the window manager.
  if (FLeft >= 0 && FTop >= 0) gtk_window_move(GTK_WINDOW(FWindow), FLeft, FTop);
  // The steps above run even at factor 1, because they also fill the form's position and size
  // fields.
  if (FScale == 1.0) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(FClientArea));
  for (GList* item = children; item; item = item->next) {
    GtkWidget* child = GTK_WIDGET(item->data);
    int x = 0, y = 0;
    gtk_container_child_get(GTK_CONTAINER(FClientArea), child, "x", &x, "y", &y, nullptr);
    gtk_fixed_move(GTK_FIXED(FClientArea), child, Scale(x), Scale(y));
    // A size the layout leaves out reads as -1 and passes through Scale unchanged, so it stays
    // unset.
    gtk_widget_get_size_request(child, &width, &height);
    gtk_widget_set_size_request(child, Scale(width), Scale(height));
  }
  g_list_free(children);
}

std::string TForm::Caption() const {
  const char* title = gtk_window_get_title(GTK_WINDOW(FWindow));
  return title ? title : "";
}

void TForm::SetCaption(std::string_view Value) {
  gtk_window_set_title(GTK_WINDOW(FWindow), ValidUtf8(Value).c_str());
}

void TForm::GetBounds(int& ALeft, int& ATop, int& AWidth, int& AHeight) const {
  gtk_window_get_position(GTK_WINDOW(FWindow), &ALeft, &ATop);
  gtk_window_get_size(GTK_WINDOW(FWindow), &AWidth, &AHeight);
}

void TForm::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  gtk_window_move(GTK_WINDOW(FWindow), ALeft, ATop);
  // A width or height of zero or less moves the window and leaves its size alone.
  if (AWidth > 0 && AHeight > 0) {
    gtk_window_set_default_size(GTK_WINDOW(FWindow), AWidth, AHeight);
    gtk_window_resize(GTK_WINDOW(FWindow), AWidth, AHeight);
  }
}

void TForm::Show() {
  gtk_widget_show(FWindow);
  gtk_window_present(GTK_WINDOW(FWindow));
}

void TForm::Hide() {
  gtk_widget_hide(FWindow);
}

// The window is only hidden, so the form and its widgets remain and Show can bring it back.
void TForm::Close() {
  Hide();
  if (Application.MainForm() == this) Application.Terminate();
}

bool TForm::Visible() const {
  return gtk_widget_get_visible(FWindow);
}

GObject* TForm::LayoutObject(std::string_view Name) const {
  if (!FBuilder) return nullptr;
  // A string_view need not end in a null character, so the name is copied for the C call.
  return gtk_builder_get_object(FBuilder, std::string(Name).c_str());
}

} // namespace ui
