#include "shell/notice.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "pipeline/frame.h"

namespace kelvora {

namespace {

struct NoticeState {
  char text[kNoticeCapacity];
  int length = 0;
  std::int64_t until = 0;
  bool onStrip = false;  // drawn, and not cleared since
  bool replaced = false;  // posted over a notice on the strip
};
NoticeState Notice;

// Where notices start: two cells right of the mode name.
int NoticeLeft(int cell) { return 10 + (kModeNameLength + 2) * cell; }

// Clears the strip right of the mode name to the strip's own colour, which
// its last column (never written by a notice) still shows: the window
// background, or black once a mode change has blackened the strip.
void ClearNoticeArea(platform::ClientSurface& surface, int left) {
  const Pixel strip = surface.pixels[kClientWidth - 1];
  for (int y = 0; y < kCaptionHeight; ++y)
    std::fill(surface.pixels + y * kClientWidth + left, surface.pixels + y * kClientWidth + kClientWidth - 1, strip);
}

}  // namespace

std::int64_t NowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void PostNotice(std::string_view text, std::int64_t now) {
  Notice.length = static_cast<int>(std::min<std::size_t>(text.size(), kNoticeCapacity));
  std::memcpy(Notice.text, text.data(), static_cast<std::size_t>(Notice.length));
  Notice.until = now + kNoticeMilliseconds;
  Notice.replaced = Notice.onStrip;
}

void DrawNotice(platform::ClientSurface& surface, std::int64_t now) {
  if (Notice.length == 0) return;
  const int cell = platform::TextCellWidth();
  if (cell <= 0) return;
  const int left = NoticeLeft(cell);
  if (now >= Notice.until || Notice.replaced) {
    if (Notice.onStrip) ClearNoticeArea(surface, left);
    Notice.onStrip = Notice.replaced = false;
    if (now >= Notice.until) {
      Notice.length = 0;
      return;
    }
  }
  // Drawn every pass, as the mode name is: a mode change blackens the strip.
  const int room = (kClientWidth - 1 - left) / cell;
  platform::DrawText(surface, left, 10, Notice.text, std::min(Notice.length, room));
  Notice.onStrip = true;
}

std::string_view CurrentNotice() { return std::string_view(Notice.text, static_cast<std::size_t>(Notice.length)); }

void ResetNotice() { Notice = {}; }

}  // namespace kelvora
