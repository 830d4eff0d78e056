/*
 * Defines the two GObject types that layouts are built from: a window that carries its screen
 * position, and a GtkFixed that sizes its children by their requests and moves the focus by
 * number. Tab order and label position are stored on each child by the property setter and read
 * back from there by the getters and the focus code. Measuring and allocating both go through
 * ChildOrigin and LayoutSize, so the room asked for matches the places given out; a change to one
 * side must keep to that.
 */
#include "ui/layout_widgets.h"

#include <algorithm>
#include <vector>

// --- UiForm ------------------------------------------------------------------------------------

struct _UiForm {
  // The parent must be the first member, since GObject casts the same pointer between the two
  // types.
  GtkWindow parent_instance;
  int left;
  int top;
};

// The macro defines ui_form_get_type and expects ui_form_init and ui_form_class_init under exactly
// these names.
G_DEFINE_TYPE(UiForm, ui_form, GTK_TYPE_WINDOW)

namespace {

// GObject reserves property id 0, so the real ids start at 1.
enum { FORM_PROP_0, FORM_PROP_LEFT, FORM_PROP_TOP };

void ui_form_set_property(GObject* Object, guint Id, const GValue* Value, GParamSpec* Spec) {
  UiForm* form = UI_FORM(Object);
  switch (Id) {
  case FORM_PROP_LEFT:
    form->left = g_value_get_int(Value);
    break;
  case FORM_PROP_TOP:
    form->top = g_value_get_int(Value);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(Object, Id, Spec);
  }
}

void ui_form_get_property(GObject* Object, guint Id, GValue* Value, GParamSpec* Spec) {
  UiForm* form = UI_FORM(Object);
  switch (Id) {
  case FORM_PROP_LEFT:
    g_value_set_int(Value, form->left);
    break;
  case FORM_PROP_TOP:
    g_value_set_int(Value, form->top);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(Object, Id, Spec);
  }
}

} // namespace

static void ui_form_class_init(UiFormClass* Class) {
  GObjectClass* object_class = G_OBJECT_CLASS(Class);
  object_class->set_property = ui_form_set_property;
  object_class->get_property = ui_form_get_property;
  // The names and descriptions are literals, so GLib may keep the pointers instead of copying the
  // strings.
  const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  // The range starts at -1, the value for "no position given", which keeps TForm from moving the
  // window.
  g_object_class_install_property(object_class, FORM_PROP_LEFT,
                                  g_param_spec_int("left", "Left",
                                                   "Screen position of the window's left edge", -1,
                                                   G_MAXINT, -1, flags));
  g_object_class_install_property(object_class, FORM_PROP_TOP,
                                  g_param_spec_int("top", "Top",
                                                   "Screen position of the window's top edge", -1,
                                                   G_MAXINT, -1, flags));
}

static void ui_form_init(UiForm* Form) {
  // GObject zero-fills a new instance and does not apply the declared default by itself. Without
  // these lines a layout that names no position would put the window at 0, 0.
  Form->left = -1;
  Form->top = -1;
}

int ui_form_get_left(UiForm* Form) {
  return Form->left;
}

int ui_form_get_top(UiForm* Form) {
  return Form->top;
}

// --- UiClientArea ------------------------------------------------------------------------------

struct _UiClientArea {
  // It adds no fields, since what it knows of each child is kept on the child.
  GtkFixed parent_instance;
};

// Also defines ui_client_area_parent_class, through which the focus code reaches GtkFixed's own
// handling.
G_DEFINE_TYPE(UiClientArea, ui_client_area, GTK_TYPE_FIXED)

namespace {

enum { CHILD_PROP_0, CHILD_PROP_TAB_ORDER, CHILD_PROP_LABEL_POSITION };

// Per-child settings live on the child, so that they go with it.
GQuark TabOrderQuark() {
  return g_quark_from_static_string("ui-tab-order");
}

GQuark LabelPositionQuark() {
  return g_quark_from_static_string("ui-label-position");
}

// A type name can be registered only once; g_once_init_enter lets one caller do it and makes
// others wait for the result.
GType LabelPositionType() {
  static GType type = 0;
  if (g_once_init_enter(&type)) {
    // GLib keeps a pointer to this table, so it must be static. The row of zeros ends it.
    static const GEnumValue values[] = {
        {UI_LABEL_NONE, "UI_LABEL_NONE", "none"},
        {UI_LABEL_LEFT, "UI_LABEL_LEFT", "left"},
        {UI_LABEL_ABOVE, "UI_LABEL_ABOVE", "above"},
        {0, nullptr, nullptr},
    };
    g_once_init_leave(&type, g_enum_register_static("UiLabelPosition", values));
  }
  return type;
}

int StoredInt(GtkWidget* Child, GQuark Key, int Default) {
  gpointer stored = g_object_get_qdata(G_OBJECT(Child), Key);
  // Stored as value + 2 so that -1 and 0 are not mistaken for "not set" (a null pointer).
  return stored ? GPOINTER_TO_INT(stored) - 2 : Default;
}

// A tab order of 0 is stored as 2 and -1 as 1. A value of -2 would be stored as null and read back
// as unset, so it cannot be used.
void StoreInt(GtkWidget* Child, GQuark Key, int Value) {
  g_object_set_qdata(G_OBJECT(Child), Key, GINT_TO_POINTER(Value + 2));
}

// GTK hands a child property to the class that installed it, so "x" and "y" still go to GtkFixed
// and cannot clash with the ids here.
void ui_client_area_set_child_property(GtkContainer*, GtkWidget* Child, guint Id,
                                       const GValue* Value, GParamSpec* Spec) {
  switch (Id) {
  case CHILD_PROP_TAB_ORDER:
    StoreInt(Child, TabOrderQuark(), g_value_get_int(Value));
    break;
  case CHILD_PROP_LABEL_POSITION:
    StoreInt(Child, LabelPositionQuark(), g_value_get_enum(Value));
    break;
  default:
    GTK_CONTAINER_WARN_INVALID_CHILD_PROPERTY_ID(Child, Id, Spec);
  }
}

void ui_client_area_get_child_property(GtkContainer*, GtkWidget* Child, guint Id, GValue* Value,
                                       GParamSpec* Spec) {
  switch (Id) {
  case CHILD_PROP_TAB_ORDER:
    g_value_set_int(Value, StoredInt(Child, TabOrderQuark(), UI_NO_TAB_ORDER));
    break;
  case CHILD_PROP_LABEL_POSITION:
    g_value_set_enum(Value, StoredInt(Child, LabelPositionQuark(), UI_LABEL_NONE));
    break;
  default:
    GTK_CONTAINER_WARN_INVALID_CHILD_PROPERTY_ID(Child, Id, Spec);
  }
}

// The pointers are borrowed: the vector takes no references, so it must not be kept beyond the
// children's lives.
std::vector<GtkWidget*> Children(GtkWidget* Area) {
  std::vector<GtkWidget*> children;
  GList* list = gtk_container_get_children(GTK_CONTAINER(Area));
  for (GList* item = list; item; item = item->next)
    children.push_back(GTK_WIDGET(item->data));
  g_list_free(list);
  return children;
}

// The size a child is given: the one its layout requests, or, where the layout names none, the
// least the child needs.
GtkRequisition LayoutSize(GtkWidget* Child) {
  GtkRequisition needed;
  gtk_widget_get_preferred_size(Child, &needed, nullptr);
  int width = -1, height = -1;
  gtk_widget_get_size_request(Child, &width, &height);
  // A requested size wins even where it is less than the child's minimum. Width and height are
  // decided apart: a request of 120 by -1 with a minimum height of 30 gives 120 by 30.
  return {width >= 0 ? width : needed.width, height >= 0 ? height : needed.height};
}

// Uses GtkRequisition as a plain pair: width holds x and height holds y.
GtkRequisition ChildOrigin(GtkWidget* Area, GtkWidget* Child) {
  int x = 0, y = 0;
  gtk_container_child_get(GTK_CONTAINER(Area), Child, "x", &x, "y", &y, nullptr);
  return {x, y};
}

// The area needs room for every visible child where the layout put it.
void MeasureExtent(GtkWidget* Area, int& Width, int& Height) {
  // Starting at 0 gives an empty area no size. A child at x 200 that is 80 wide raises the width
  // to 280.
  Width = 0;
  Height = 0;
  for (GtkWidget* child : Children(Area)) {
    if (!gtk_widget_get_visible(child)) continue;
    const GtkRequisition origin = ChildOrigin(Area, child);
    const GtkRequisition size = LayoutSize(child);
    Width = std::max(Width, origin.width + size.width);
    Height = std::max(Height, origin.height + size.height);
  }
}

// Natural equals minimum, so the area asks for no more than its children's extent. The height
// measured along the way is dropped.
void ui_client_area_get_preferred_width(GtkWidget* Area, int* Minimum, int* Natural) {
  int height = 0;
  MeasureExtent(Area, *Minimum, height);
  *Natural = *Minimum;
}

void ui_client_area_get_preferred_height(GtkWidget* Area, int* Minimum, int* Natural) {
  int width = 0;
  MeasureExtent(Area, width, *Minimum);
  *Natural = *Minimum;
}

void ui_client_area_size_allocate(GtkWidget* Area, GtkAllocation* Allocation) {
  gtk_widget_set_allocation(Area, Allocation);
  // The window exists only once the widget is realized; before that there is nothing to move.
  if (gtk_widget_get_has_window(Area) && gtk_widget_get_realized(Area))
    gdk_window_move_resize(gtk_widget_get_window(Area), Allocation->x, Allocation->y,
                           Allocation->width, Allocation->height);
  const bool own_window = gtk_widget_get_has_window(Area);
  for (GtkWidget* child : Children(Area)) {
    if (!gtk_widget_get_visible(child)) continue;
    const GtkRequisition origin = ChildOrigin(Area, child);
    const GtkRequisition size = LayoutSize(child);
    GtkAllocation place = {origin.width, origin.height, size.width, size.height};
    // Without a window of its own the area's children are placed in the coordinates of the window
    // around it. With the area at 10, 40, a child at 5, 8 goes to 15, 48.
    if (!own_window) {
      place.x += Allocation->x;
      place.y += Allocation->y;
    }
    // The child gets its layout size whatever the size of the area, so enlarging the form does not
    // stretch it.
    gtk_widget_size_allocate(child, &place);
  }
}

// The tab stops in the order of their tab-order; children with equal numbers keep the order in
// which the layout lists them.
std::vector<GtkWidget*> TabStops(GtkWidget* Area) {
  std::vector<GtkWidget*> stops;
  for (GtkWidget* child : Children(Area))
    if (StoredInt(child, TabOrderQuark(), UI_NO_TAB_ORDER) != UI_NO_TAB_ORDER)
      stops.push_back(child);
  // The sort must be stable to keep equal numbers in layout order: children numbered 2, 0, 2 come
  // out as second, first, third.
  std::stable_sort(stops.begin(), stops.end(), [](GtkWidget* A, GtkWidget* B) {
    // The default of 0 is not used here, because children without a stored number were left out
    // above.
    return StoredInt(A, TabOrderQuark(), 0) < StoredInt(B, TabOrderQuark(), 0);
  });
  return stops;
}

// Tab and Shift+Tab walk the tab stops by their numbers. The focus first moves inside the child
// that holds it (a composite child may have more to visit), then on to the next stop that takes
// it; past the last stop the window starts again from the first. Arrow keys keep the
// container's own handling by screen position.
gboolean ui_client_area_focus(GtkWidget* Area, GtkDirectionType Direction) {
  if (Direction != GTK_DIR_TAB_FORWARD && Direction != GTK_DIR_TAB_BACKWARD)
    return GTK_WIDGET_CLASS(ui_client_area_parent_class)->focus(Area, Direction);
  std::vector<GtkWidget*> stops = TabStops(Area);
  // Reversing the sorted list also reverses children with equal numbers, so Shift+Tab retraces the
  // path of Tab exactly.
  if (Direction == GTK_DIR_TAB_BACKWARD) std::reverse(stops.begin(), stops.end());
  GtkWidget* current = gtk_container_get_focus_child(GTK_CONTAINER(Area));
  auto next = stops.begin();
  if (current) {
    next = std::find(stops.begin(), stops.end(), current);
    if (next != stops.end()) {
      // TRUE means that the child kept the focus and moved it inside itself; FALSE means that it
      // has no further place to visit in this direction.
      if (gtk_widget_child_focus(current, Direction)) return TRUE;
      ++next;
    } else {
      // The focus is in a child that is not a tab stop, so the walk starts at the first stop, or
      // at the last when going backward.
      next = stops.begin();
    }
  }
  // A hidden or insensitive child refuses the focus, and the loop goes on to the next one.
  for (; next != stops.end(); ++next)
    if (gtk_widget_child_focus(*next, Direction)) return TRUE;
  return FALSE;
}

} // namespace

static void ui_client_area_class_init(UiClientAreaClass* Class) {
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(Class);
  // Only these handlers are replaced; the rest, such as adding and removing children, stays
  // GtkFixed's.
  widget_class->get_preferred_width = ui_client_area_get_preferred_width;
  widget_class->get_preferred_height = ui_client_area_get_preferred_height;
  widget_class->size_allocate = ui_client_area_size_allocate;
  widget_class->focus = ui_client_area_focus;
  GtkContainerClass* container_class = GTK_CONTAINER_CLASS(Class);
  container_class->set_child_property = ui_client_area_set_child_property;
  container_class->get_child_property = ui_client_area_get_child_property;
  const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  gtk_container_class_install_child_property(
      container_class, CHILD_PROP_TAB_ORDER,
      g_param_spec_int("tab-order", "Tab order", "Place of the child when Tab moves the focus",
                       UI_NO_TAB_ORDER, G_MAXINT, UI_NO_TAB_ORDER, flags));
  gtk_container_class_install_child_property(
      container_class, CHILD_PROP_LABEL_POSITION,
      g_param_spec_enum("label-position", "Label position",
                        "Side of its edit on which a caption label stands", LabelPositionType(),
                        UI_LABEL_NONE, flags));
}

// Nothing to set up, but G_DEFINE_TYPE needs the function to exist.
static void ui_client_area_init(UiClientArea*) {}

// The area is not consulted, because the number is stored on the child; a child without one gives
// UI_NO_TAB_ORDER.
int ui_client_area_get_tab_order(UiClientArea*, GtkWidget* Child) {
  return StoredInt(Child, TabOrderQuark(), UI_NO_TAB_ORDER);
}

UiLabelPosition ui_client_area_get_label_position(UiClientArea*, GtkWidget* Child) {
  return static_cast<UiLabelPosition>(StoredInt(Child, LabelPositionQuark(), UI_LABEL_NONE));
}
