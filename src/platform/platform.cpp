#include "platform/platform.h"

#include <algorithm>
#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace kelvora::platform {

Platform::Platform() : surface_(std::make_unique<ClientSurface>()) { InvalidateClient(); }

void Platform::InvalidateClient() {
  std::fill(std::begin(surface_->pixels), std::end(surface_->pixels), kWindowBackground);
}

Message Platform::GetMessage() {
  Message m = queue_.front();
  queue_.pop_front();
  return m;
}

void Platform::PostQuitMessage(int exitCode) {
  queue_.push_back(Message{kMsgQuit, static_cast<std::uint32_t>(exitCode), 0});
}

std::uint16_t Platform::TimeStampLow16() {
#if defined(__x86_64__) || defined(__i386__)
  return static_cast<std::uint16_t>(__rdtsc());
#else
  return static_cast<std::uint16_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

int WindowToClient(int position, int windowSize, int clientSize) {
  if (windowSize <= 0 || windowSize == clientSize) return position;
  // floor((2p + 1) * client / (2 * window)), floored for negative p too.
  const long n = (2L * position + 1) * clientSize, d = 2L * windowSize;
  return static_cast<int>(n >= 0 ? n / d : -((-n + d - 1) / d));
}

Rect LetterboxRect(int windowWidth, int windowHeight) {
  if (windowWidth <= 0 || windowHeight <= 0) return {0, 0, kClientWidth, kClientHeight};
  const long w = windowWidth, h = windowHeight;
  // Full width when the window is relatively taller than the client area,
  // else full height; the other side in proportion, rounded.
  if (w * kClientHeight <= h * kClientWidth) {
    const int height = static_cast<int>(std::max(1L, (2 * w * kClientHeight + kClientWidth) / (2L * kClientWidth)));
    return {0, (windowHeight - height) / 2, windowWidth, height};
  }
  const int width = static_cast<int>(std::max(1L, (2 * h * kClientWidth + kClientHeight) / (2L * kClientHeight)));
  return {(windowWidth - width) / 2, 0, width, windowHeight};
}

void WindowToClientPoint(int x, int y, const Rect& box, int& clientX, int& clientY) {
  clientX = WindowToClient(x - box.x, box.width, kClientWidth);
  clientY = WindowToClient(y - box.y, box.height, kClientHeight);
}

void StretchBlit(ClientSurface& surface, const Pixel* source, int stride, int rows, Rect src, Rect dst) {
  if (src.width <= 0 || src.height <= 0 || dst.width <= 0 || dst.height <= 0) return;
  // Clip the destination to the client area; the sampling rule is applied
  // to the unclipped rectangle so clipping never shifts the picture.
  const int x0 = std::max(dst.x, 0), x1 = std::min(dst.x + dst.width, kClientWidth);
  const int y0 = std::max(dst.y, 0), y1 = std::min(dst.y + dst.height, kClientHeight);
  if (x0 >= x1) return;
  // Source column of every destination column, worked out once per blit.
  int columns[kClientWidth];
  for (int x = x0; x < x1; ++x) {
    const long dx = x - dst.x;
    columns[x] = src.x + static_cast<int>((2 * dx + 1) * src.width / (2L * dst.width));
  }
  for (int y = y0; y < y1; ++y) {
    const long dy = y - dst.y;
    const int sy = src.y + static_cast<int>((2 * dy + 1) * src.height / (2L * dst.height));
    if (sy < 0 || sy >= rows) continue;
    const Pixel* row = source + static_cast<long>(sy) * stride;
    Pixel* out = surface.pixels + static_cast<long>(y) * kClientWidth;
    for (int x = x0; x < x1; ++x) {
      const int sx = columns[x];
      if (sx >= 0 && sx < stride) out[x] = row[sx];
    }
  }
}

}  // namespace kelvora::platform
