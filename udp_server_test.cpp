// SPDX-License-Identifier: GPL-3.0-or-later
// Glidewisp: turns a phone's touch screen into the desktop's touchpad. The phone sends one UDP
// datagram per touch event to port 8228; the main window interprets them and drives the pointer.
#include <exception>

#include "input/mouseandkeyinput.h"
#include "input/portalmouseinput.h"
#include "input/xkeyinput.h"
#include "resources/bundle.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "unit1.h"
#include "web/webdoor.h"

using namespace glidewisp;

namespace {
// Exit status after a failure that stopped start-up and was acknowledged with OK.
constexpr int kStartupFailureStatus = 217;
}  // namespace

int main() {
  TInputObjectsScope input(InitializeSessionMouseInput, InitializeKeyInput);
  RegisterResourceBundle();
  Application.Title = "Glidewisp";
  Application.Scaled = true;
  if (!Application.Initialize()) return 1;
  try {
    Application.CreateForm(Form1);
  } catch (const std::exception& error) {
    const bool aborted = ShowErrorReport(Application.Title, ErrorReportText(error.what()));
    return aborted ? 0 : kStartupFailureStatus;
  }
  {
    // The phone's browser as a second way in, beside the UDP datagrams.
    TWebDoor webDoor(*Form1);
    Application.Run();
  }
  Application.DestroyForms();
  Form1 = nullptr;
  return 0;
}
