// The two toolkit types a stored layout names besides the stock widgets: the window of a form
// (UiForm), which keeps the form's screen position, and its client area (UiClientArea), a
// fixed-position container whose children carry their tab order and, for the caption label of
// a labelled edit, the side of the edit it stands on.
//
//   <object class="UiForm" id="TForm1">             left, top, default-width, default-height
//     <child>
//       <object class="UiClientArea">
//         <child>
//           <object class="GtkEntry" id="Port">...</object>
//           <packing> x, y, tab-order </packing>
//         </child>
//         <child>
//           <object class="GtkLabel" id="Port.EditLabel">  mnemonic-widget = Port
//           <packing> label-position = left | above </packing>
//
// Every child gets exactly the size its layout requests (width-request, height-request), as a
// form designer placed it, whatever the theme would make of it; and Tab moves through the
// children in the order of their tab-order, not of their places on screen.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define UI_TYPE_FORM (ui_form_get_type())
G_DECLARE_FINAL_TYPE(UiForm, ui_form, UI, FORM, GtkWindow)

#define UI_TYPE_CLIENT_AREA (ui_client_area_get_type())
G_DECLARE_FINAL_TYPE(UiClientArea, ui_client_area, UI, CLIENT_AREA, GtkFixed)

// The position of the window on screen, -1 when the layout leaves it to the window manager.
int ui_form_get_left(UiForm* Form);
int ui_form_get_top(UiForm* Form);

// Not a tab stop: the child is left out when Tab moves the focus.
#define UI_NO_TAB_ORDER (-1)

typedef enum {
  UI_LABEL_NONE, // not the label of a labelled edit
  UI_LABEL_LEFT,
  UI_LABEL_ABOVE,
} UiLabelPosition;

int ui_client_area_get_tab_order(UiClientArea* Area, GtkWidget* Child);
UiLabelPosition ui_client_area_get_label_position(UiClientArea* Area, GtkWidget* Child);

G_END_DECLS
