// The headless backend: the client surface lives in memory and the message
// queue is fed from a script, one item per main-loop pass.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace kelvora::platform {

// One script item: a message, or a number of passes with no message.
struct ScriptItem {
  std::optional<Message> message;  // empty for a wait
  int waitPasses = 0;
};

// Parses the comma-separated script grammar:
//   Space Tab F1..F9 F11 F12 C G H O P R V Z 0..9 [ ] Comma Period
//   KP_Add KP_Subtract Escape                    key-down of that key
//   Shift+NAME                                   the same with Shift held
//   Shift+down:X:Y                               left press with Shift held
//   key:0xNN                                     key-down of any code
//   down:X:Y move:X:Y up:X:Y                     left button / mouse move
//   wheel:N                                      N wheel notches (-100..100,
//                                                negative towards the user)
//   close                                        the window is closed
//   open:PATH                                    PATH dropped on the window
//   wait, wait:N                                 one or N empty passes
// On a bad item returns nullopt and says why in `error`.
std::optional<std::vector<ScriptItem>> ParseScript(std::string_view text, std::string& error);

class HeadlessPlatform : public Platform {
 public:
  // Runs until the script is used up and `frames` frames are drawn (or a
  // quit message comes earlier). With `sleep` the 2 ms pause is kept.
  HeadlessPlatform(std::vector<ScriptItem> script, int frames, bool sleep);

  bool CreateMainWindow() override { return true; }
  void DestroyMainWindow() override {}
  void Show() override { ++shows_; }
  bool PeekMessage() override;
  void Sleep(int milliseconds) override;
  void ShowMessageBox(const std::string& text) override;
  // There is no one to ask: the mesh must come from the command line.
  std::optional<std::string> ChooseObjectFile(const std::vector<std::string>& extensions) override;

  int Shows() const { return shows_; }

 private:
  std::vector<ScriptItem> script_;
  std::size_t next_ = 0;     // next script item
  int waitLeft_ = 0;         // passes left of the current wait item
  int frames_;
  int passes_ = 0;           // passes seen so far (one per frame drawn)
  bool sleep_;
  int shows_ = 0;
};

}  // namespace kelvora::platform
