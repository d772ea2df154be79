// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/dialogs.h"

#include <gtk/gtk.h>

#include "toolkit/resources.h"

namespace glidewisp {

namespace {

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
  return {"", mrNone};
}

TModalResult RunDialog(GtkMessageType kind, const char* title, const std::string& text,
                       std::initializer_list<TMsgDlgBtn> buttons, TModalResult closed) {
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, kind, GTK_BUTTONS_NONE, "%s", text.c_str());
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
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return response >= 0 ? response : closed;
}

}  // namespace

TModalResult MessageDlg(const std::string& text, TMsgDlgType type,
                        std::initializer_list<TMsgDlgBtn> buttons, long) {
  GtkMessageType kind = GTK_MESSAGE_OTHER;
  const char* title = "";
  switch (type) {
    case mtWarning:
      kind = GTK_MESSAGE_WARNING;
      title = "Warning";
      break;
    case mtError:
      kind = GTK_MESSAGE_ERROR;
      title = "Error";
      break;
    case mtInformation:
      kind = GTK_MESSAGE_INFO;
      title = "Information";
      break;
    case mtConfirmation:
      kind = GTK_MESSAGE_QUESTION;
      title = "Confirmation";
      break;
    case mtCustom:
      break;
  }
  return RunDialog(kind, title, text, buttons, mrCancel);
}

bool ShowErrorReport(const std::string& title, const std::string& message) {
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
