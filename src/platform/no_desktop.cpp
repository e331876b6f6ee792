// A build without the desktop layer (KELVORA_DESKTOP=OFF): the headless
// backend only. There is no window to open, and no font renderer, so text
// is not drawn into the client surface (as when no font is found); the
// FrameBuffer and every other output are the same.
#include "platform/platform.h"

namespace kelvora::platform {

void DrawText(ClientSurface&, int, int, const char*, int) {}
void DrawTextCells(ClientSurface&, int, int, const char*, int) {}
int TextCellWidth() { return 0; }
int TextCellHeight() { return 0; }

std::unique_ptr<Platform> CreateSdlPlatform() { return nullptr; }

}  // namespace kelvora::platform
