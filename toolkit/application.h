// SPDX-License-Identifier: GPL-3.0-or-later
// The application object: starts the toolkit, owns the main window, runs the event loop and
// shows the standard error report for failures that no handler caught.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace glidewisp {

class TForm;

class TApplication {
 public:
  std::string Title;
  bool Scaled = false;

  // Starts the GUI toolkit on the display named by DISPLAY. Returns false (having told the user
  // on standard error) when no display can be opened.
  bool Initialize();

  // Creates a form of class T and stores it in `ref`; the first form created becomes the main
  // form. Failures while the form is built leave here; `ref` stays unset.
  template <class T>
  void CreateForm(T*& ref) {
    auto form = std::make_unique<T>();
    ref = form.get();
    forms_.push_back(std::move(form));
  }

  // Shows the main form and runs the event loop until Terminate, which SIGTERM and SIGINT call
  // as well.
  void Run();
  void Terminate();

  // One non-blocking pass over all pending GUI work.
  void ProcessMessages();

  // The standard error report for a failure no handler caught. Returns only after OK (or when
  // the dialog was closed); Abort ends the program at once with status 0.
  void HandleException(std::exception_ptr error);

  // Frees the forms, last created first.
  void DestroyForms();

  TForm* MainForm() const { return forms_.empty() ? nullptr : forms_.front().get(); }
  // 96 dpi designs are multiplied by this when Scaled is on.
  double ScaleFactor() const;

 private:
  bool terminated_ = false;
  bool initialized_ = false;
  std::vector<std::unique_ptr<TForm>> forms_;
};

extern TApplication Application;

// The texts of the standard error report for `message`.
std::string ErrorReportText(const std::string& message);

}  // namespace glidewisp
