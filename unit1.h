// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: the address list, the activity pictures, the close-to-tray button, the web
// link, and the non-visual components (UDP server, tray icon with its menu, indicator timer).
// Everything is created from the stored design; the handlers below are bound to their events by
// name.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "toolkit/forms.h"
#include "unit1_gestures.h"

namespace glidewisp {

class TForm1 : public TForm {
 public:
  TForm1();

  TGroupBox GroupBox1;
  TGroupBox GroupBox2;
  TIdUDPServerComponent IdUDPServer1;
  TImage left_click_image;
  TMemo Memo1;
  TMenuItem MenuItem1;
  TImage no_touch_image;
  TImage right_click_image;
  TImage scroll_down_image;
  TImage scroll_up_image;
  TSpeedButton SpeedButton1;
  TStaticText StaticText1;
  TTimer Timer1;
  TPopupMenu PopupMenu1;
  TImage touch_image;
  TTrayIcon TrayIcon1;
  TImage triple_click_image;

  void FormClose(TObject* Sender, TCloseAction& CloseAction);
  void FormCreate(TObject* Sender);
  void FormWindowStateChange(TObject* Sender);
  void IdUDPServer1UDPRead(TIdUDPListenerThread& ATHREAD, std::span<const std::uint8_t> ADATA,
                           TIdSocketHandle& ABINDING);
  void MenuItem1Click(TObject* Sender);
  void SpeedButton1Click(TObject* Sender);
  void StaticText1Click(TObject* Sender);
  void StaticText1MouseEnter(TObject* Sender);
  void StaticText1MouseLeave(TObject* Sender);
  void Timer1Timer(TObject* Sender);
  void TrayIcon1DblClick(TObject* Sender);

  // One touch event, from a datagram or from the web touchpad: parsed (a malformed one throws
  // and changes nothing), then run through the gesture rules. GUI thread. An event that comes
  // while another is being handled (the rules run GUI event passes, where the other door's next
  // event can arrive) waits and is handled right after it, in order.
  void TouchEventRead(std::span<const std::uint8_t> ADATA);

 private:
  void HandleTouchEvent(std::span<const std::uint8_t> ADATA);
  void ShowIndicator(TIndicator indicator);
  void CheckForUpdate();

  bool road_busy_ = false;
  std::deque<std::vector<std::uint8_t>> road_waiting_;
};

extern TForm1* Form1;

// The product web site, a build setting: host, optionally with ":port".
extern const char* const WebSite;

}  // namespace glidewisp
