// A notice: one line of text shown in the caption strip, right of the mode
// name, for a few seconds (a mesh simplified to fit, a file read again
// or refused at run time).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace kelvora {

inline constexpr std::int64_t kNoticeMilliseconds = 4000;
// Room for the text; longer notices are cut.
inline constexpr int kNoticeCapacity = 160;

// Milliseconds of a steady clock, the time base of notices and the watch.
std::int64_t NowMilliseconds();

// Shows `text` from `now` for kNoticeMilliseconds, in place of any notice
// shown before.
void PostNotice(std::string_view text, std::int64_t now);

// Called every pass after the mode name is printed: draws the notice while
// it lasts and, once, clears its place when it has ended. Allocates nothing
// once a notice's text has been drawn the first time.
void DrawNotice(platform::ClientSurface& surface, std::int64_t now);

// The notice being shown ("" when none), for tests.
std::string_view CurrentNotice();

// Forgets any notice without touching the strip.
void ResetNotice();

}  // namespace kelvora
