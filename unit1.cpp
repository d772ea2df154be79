// SPDX-License-Identifier: GPL-3.0-or-later
#include "unit1.h"

#include <exception>

#include "input/mouseandkeyinput.h"
#include "net/fetch.h"
#include "net/idstack.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "unit1_datagram.h"
#include "unit1_indicators.h"
#include "unit1_update.h"

namespace glidewisp {

TForm1* Form1 = nullptr;
const char* const WebSite = GLIDEWISP_SITE;

namespace {

// Gesture state: the finger slots and the move gate, set when the window is created and kept for
// the life of the program.
TGestureState GestureState;

// The program's own version; the update check compares the web site's number against it.
long double VERSION = 0;

// Touch events that wait while one is handled.
constexpr std::size_t kMaxWaitingEvents = 1024;

}  // namespace

TForm1::TForm1() {
  LoadDesign("/glidewisp/unit1.ui", "Form1",
             {{"GroupBox1", &GroupBox1},
              {"GroupBox2", &GroupBox2},
              {"IdUDPServer1", &IdUDPServer1},
              {"left_click_image", &left_click_image},
              {"Memo1", &Memo1},
              {"MenuItem1", &MenuItem1},
              {"no_touch_image", &no_touch_image},
              {"right_click_image", &right_click_image},
              {"scroll_down_image", &scroll_down_image},
              {"scroll_up_image", &scroll_up_image},
              {"SpeedButton1", &SpeedButton1},
              {"StaticText1", &StaticText1},
              {"Timer1", &Timer1},
              {"PopupMenu1", &PopupMenu1},
              {"touch_image", &touch_image},
              {"TrayIcon1", &TrayIcon1},
              {"triple_click_image", &triple_click_image}},
             {{"FormClose", Method(this, &TForm1::FormClose)},
              {"FormCreate", Method(this, &TForm1::FormCreate)},
              {"FormWindowStateChange", Method(this, &TForm1::FormWindowStateChange)},
              {"IdUDPServer1UDPRead", Method(this, &TForm1::IdUDPServer1UDPRead)},
              {"MenuItem1Click", Method(this, &TForm1::MenuItem1Click)},
              {"SpeedButton1Click", Method(this, &TForm1::SpeedButton1Click)},
              {"StaticText1Click", Method(this, &TForm1::StaticText1Click)},
              {"StaticText1MouseEnter", Method(this, &TForm1::StaticText1MouseEnter)},
              {"StaticText1MouseLeave", Method(this, &TForm1::StaticText1MouseLeave)},
              {"Timer1Timer", Method(this, &TForm1::Timer1Timer)},
              {"TrayIcon1DblClick", Method(this, &TForm1::TrayIcon1DblClick)}});
}

void TForm1::FormCreate(TObject*) {
  GestureState.OLAY1 = 'C';
  GestureState.OLAY2 = 'C';
  GestureState.OLAY3 = 'C';
  GestureState.OLAY4 = 'C';
  GestureState.OLAY5 = 'C';
  VERSION = GLIDEWISP_VERSION_NUMBER;
  GestureState.HAREKETET = true;
  Memo1.Clear();
  {
    TIdStackUsage usage;
    Memo1.SetLines(GStack()->LocalAddresses());
  }
  CheckForUpdate();
}

void TForm1::IdUDPServer1UDPRead(TIdUDPListenerThread&, std::span<const std::uint8_t> ADATA,
                                 TIdSocketHandle&) {
  TouchEventRead(ADATA);
}

void TForm1::TouchEventRead(std::span<const std::uint8_t> ADATA) {
  if (road_busy_) {
    // As many as a socket's receive queue holds; beyond that they are lost, as datagrams are.
    if (road_waiting_.size() < kMaxWaitingEvents)
      road_waiting_.emplace_back(ADATA.begin(), ADATA.end());
    return;
  }
  road_busy_ = true;
  std::exception_ptr failure;
  try {
    HandleTouchEvent(ADATA);
  } catch (...) {
    failure = std::current_exception();
  }
  while (!road_waiting_.empty()) {
    const std::vector<std::uint8_t> waiting = std::move(road_waiting_.front());
    road_waiting_.pop_front();
    try {
      HandleTouchEvent(waiting);
    } catch (const std::exception&) {
      // Its sender has moved on: a rejected event changes nothing.
    }
  }
  road_busy_ = false;
  if (failure) std::rethrow_exception(failure);
}

// The gesture rules move the pointer and flash the pictures.
void TForm1::HandleTouchEvent(std::span<const std::uint8_t> ADATA) {
  const TTouchEvent event = ParseTouchDatagram(ADATA);
  RunGestureRules(GestureState, event, *MouseInput,
                  [this](TIndicator indicator) { ShowIndicator(indicator); });
}

void TForm1::ShowIndicator(TIndicator indicator) {
  TImage* picture = nullptr;
  switch (indicator) {
    case TIndicator::touch:
      picture = &touch_image;
      break;
    case TIndicator::left_click:
      picture = &left_click_image;
      break;
    case TIndicator::right_click:
      picture = &right_click_image;
      break;
    case TIndicator::triple_click:
      picture = &triple_click_image;
      break;
    case TIndicator::scroll_up:
      picture = &scroll_up_image;
      break;
    case TIndicator::scroll_down:
      picture = &scroll_down_image;
      break;
  }
  IndicatorStep(TrayIcon1, *picture, Timer1);
}

void TForm1::Timer1Timer(TObject*) {
  HideIndicators<TTrayIcon, TImage>(
      TrayIcon1, {&touch_image, &left_click_image, &right_click_image, &triple_click_image,
                  &scroll_up_image, &scroll_down_image});
}

// With no notification area to come back from, the window is minimised instead of hidden, so the
// window list or taskbar still gives it back. The tray icon is shown either way: it stands for
// "not shown" (no pictures, timer off), and a tray that appears later takes it.
void TForm1::FormClose(TObject*, TCloseAction& CloseAction) {
  TrayIcon1.Show();
  Timer1.SetEnabled(false);
  CloseAction = TrayIcon1.HostPresent() ? caHide : caMinimize;
}

// Brought back from the window list or taskbar after a close minimised it: as the tray icon's
// restore does, but where the window manager puts it.
void TForm1::FormWindowStateChange(TObject*) {
  if (WindowState() == wsMinimized || !TrayIcon1.Visible()) return;
  TrayIcon1.SetVisible(false);
  Timer1.SetEnabled(true);
}

void TForm1::SpeedButton1Click(TObject*) {
  Close();
}

void TForm1::TrayIcon1DblClick(TObject*) {
  Show();
  TrayIcon1.SetVisible(false);
  Timer1.SetEnabled(true);
}

void TForm1::MenuItem1Click(TObject*) {
  Application.Terminate();
}

void TForm1::StaticText1MouseEnter(TObject*) {
  StaticText1.SetCursor(TCursor::crHandPoint);
  StaticText1.SetFontColor(TColor::clBlue);
}

void TForm1::StaticText1MouseLeave(TObject*) {
  StaticText1.SetFontColor(TColor::clDefault);
}

void TForm1::StaticText1Click(TObject*) {
  OpenURL(std::string("http://") + WebSite + "/");
}

// Runs on the GUI thread before the window is first shown: the GET blocks it, and the question
// dialog's own loop handles waiting datagrams and timer ticks meanwhile.
void TForm1::CheckForUpdate() {
  RunUpdateCheck(
      WebSite, VERSION,
      {.get = [](const std::string& url) { return FetchUrl(url); },
       .ask =
           [](const std::string& question) {
             const TModalResult SORU = MessageDlg(question, mtInformation, {mbYes, mbCancel}, 0);
             return SORU == mrYes;
           },
       .open = [](const std::string& url) { OpenURL(url); }});
}

}  // namespace glidewisp
