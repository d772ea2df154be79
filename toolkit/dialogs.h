// SPDX-License-Identifier: GPL-3.0-or-later
// Modal message dialogs and the URL opener.
#pragma once

#include <initializer_list>
#include <string>

namespace glidewisp {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn {
  mbYes,
  mbNo,
  mbOK,
  mbCancel,
  mbAbort,
  mbRetry,
  mbIgnore,
  mbAll,
  mbNoToAll,
  mbYesToAll,
  mbHelp,
  mbClose
};
using TModalResult = int;
constexpr TModalResult mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5,
                       mrYes = 6, mrNo = 7, mrAll = 8, mrNoToAll = 9, mrYesToAll = 10, mrClose = 11;

// A modal dialog centred on the screen, titled after its type ("Information", …), with the
// buttons in the given order, the first one the default. Returns the result of the button
// pressed, or mrCancel when the dialog was closed another way.
TModalResult MessageDlg(const std::string& text, TMsgDlgType type,
                        std::initializer_list<TMsgDlgBtn> buttons, long helpContext);

// A dialog as MessageDlg shows it, with an OK button, that does not wait: the caller goes on at
// once and the dialog goes away when the user closes it.
void ShowNotice(const std::string& text, TMsgDlgType type);

// The standard error report for `message`, titled `title`: OK (the default) and Abort.
// Returns true when Abort was chosen.
bool ShowErrorReport(const std::string& title, const std::string& message);

// Opens `url` with the desktop's default handler for its scheme (the web browser for http)
// without waiting for it. Returns whether a handler was started.
bool OpenURL(const std::string& url);

}  // namespace glidewisp
