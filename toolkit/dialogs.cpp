// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/dialogs.h"

#include <gtk/gtk.h>

#include "toolkit/resources.h"

namespace glidewisp {

namespace {

// Pairs the text passed to gtk_dialog_add_button with the response id that button reports;
// GTK_STOCK_ ids get GTK's stock label and icon, and an underscore marks the mnemonic letter.
struct TButtonText {
  const char* label;
  TModalResult result;
};

TButtonText ButtonText(TMsgDlgBtn button) {
  switch (button) {
    case mbYes:
      return {GTK_STOCK_YES, mrYes};
    case mbNo:
      return {GTK_STOCK_NO, mrNo};
    case mbOK:
      return {GTK_STOCK_OK, mrOk};
    case mbCancel:
      return {GTK_STOCK_CANCEL, mrCancel};
    case mbAbort:
      return {"_Abort", mrAbort};
    case mbRetry:
      return {"_Retry", mrRetry};
    case mbIgnore:
      return {"_Ignore", mrIgnore};
    case mbAll:
      return {"_All", mrAll};
    case mbNoToAll:
      return {"No to all", mrNoToAll};
    case mbYesToAll:
      return {"Yes to _all", mrYesToAll};
    case mbHelp:
      return {GTK_STOCK_HELP, mrNone};
    case mbClose:
      return {GTK_STOCK_CLOSE, mrClose};
  }
  // Reached only for a value outside the enum; such a button has an empty label and answers
  // mrNone.
  return {"", mrNone};
}

// Buttons are added in list order and the first one's result becomes the default response, the one
// Enter picks; an empty list leaves the dialog with no buttons.
GtkWidget* NewDialog(GtkMessageType kind, const char* title, const std::string& text,
                     std::initializer_list<TMsgDlgBtn> buttons, bool modal) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, modal ? GTK_DIALOG_MODAL : GtkDialogFlags{},
                                             kind, GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  bool first = true;
  for (TMsgDlgBtn button : buttons) {
    const TButtonText b = ButtonText(button);
    gtk_dialog_add_button(GTK_DIALOG(dialog), b.label, b.result);
    if (first) gtk_dialog_set_default_response(GTK_DIALOG(dialog), b.result);
    first = false;
  }
  return dialog;
}

TModalResult RunDialog(GtkMessageType kind, const char* title, const std::string& text,
                       std::initializer_list<TMsgDlgBtn> buttons, TModalResult closed) {
  GtkWidget* dialog = NewDialog(kind, title, text, buttons, true);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // GTK reports closing through the window manager or Escape as a negative response such as
  // GTK_RESPONSE_DELETE_EVENT, while every TModalResult is zero or more, so negatives map to
  // `closed`.
  return response >= 0 ? response : closed;
}

// mtCustom and any value outside the enum leave the title empty and give GTK_MESSAGE_OTHER, which
// shows no icon.
GtkMessageType DialogKind(TMsgDlgType type, const char*& title) {
  title = "";
  switch (type) {
    case mtWarning:
      title = "Warning";
      return GTK_MESSAGE_WARNING;
    case mtError:
      title = "Error";
      return GTK_MESSAGE_ERROR;
    case mtInformation:
      title = "Information";
      return GTK_MESSAGE_INFO;
    case mtConfirmation:
      title = "Confirmation";
      return GTK_MESSAGE_QUESTION;
    case mtCustom:
      break;
  }
  return GTK_MESSAGE_OTHER;
}

}  // namespace

TModalResult MessageDlg(const std::string& text, TMsgDlgType type,
                        std::initializer_list<TMsgDlgBtn> buttons, long) {
  // DialogKind fills the title with a string literal, so nothing here needs freeing.
  const char* title = nullptr;
  const GtkMessageType kind = DialogKind(type, title);
  return RunDialog(kind, title, text, buttons, mrCancel);
}

void ShowNotice(const std::string& text, TMsgDlgType type) {
  const char* title = nullptr;
  const GtkMessageType kind = DialogKind(type, title);
  GtkWidget* dialog = NewDialog(kind, title, text, {mbOK}, false);
  // The dialog is not modal and nothing waits on it, so it destroys itself on any response,
  // whether the OK button or the window being closed.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

bool ShowErrorReport(const std::string& title, const std::string& message) {
  // Closing the dialog counts as OK, so only the Abort button returns true.
  return RunDialog(GTK_MESSAGE_ERROR, title.c_str(), message, {mbOK, mbAbort}, mrOk) == mrAbort;
}

bool OpenURL(const std::string& url) {
  // The desktop's default handler for the URL's scheme (mimeapps.list), launched by GIO.
  GError* error = nullptr;
  if (gtk_show_uri(nullptr, url.c_str(), GDK_CURRENT_TIME, &error)) return true;
  if (error) g_error_free(error);
  return false;
}

}  // namespace glidewisp
