// SPDX-License-Identifier: GPL-3.0-or-later
// The web touchpad in the program: its server, whose messages take the main window's road for
// touch events, and the way to the pairing window from the main window: a click on the address
// list (its tooltip says so).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "net/senderrule.h"
#include "web/connectwindow.h"
#include "web/webserver.h"

namespace glidewisp {

class TForm1;

class TWebDoor {
 public:
  // Makes the pairing token and starts the server on `port` (GUI thread). A server that cannot
  // start leaves the door closed; the pairing window then says why.
  TWebDoor(TForm1& form, std::uint16_t port = kWebTouchpadPort);
  ~TWebDoor();
  TWebDoor(const TWebDoor&) = delete;
  TWebDoor& operator=(const TWebDoor&) = delete;

  // The page's link for each address listed in the main window.
  std::vector<std::string> Links() const;
  void ShowConnectWindow();

 private:
  TForm1& form_;
  std::string token_;
  std::string problem_;
  TSenderRule sender_rule_;
  std::unique_ptr<TWebTouchpadServer> server_;
  TConnectWindow window_;
  gulong click_handler_ = 0;
  gulong realize_handler_ = 0;
};

}  // namespace glidewisp
