// Text on the client surface: a monospace font found through fontconfig,
// rendered by SDL_ttf, black on white. Needs no video system, so both
// backends draw the same pixels.
#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace kelvora::platform {
namespace {

// Pixel size of the font, about that of a default device font.
constexpr int kFontSize = 13;

constexpr Pixel kTextBackground = 0x00FFFFFF;  // white, byte 3 zero

// The characters that have a cell of their own.
constexpr int kFirstGlyph = ' ';
constexpr int kLastGlyph = '~';

Pixel PixelOf(const SDL_Color& c) {
  return Pixel{c.b} | (Pixel{c.g} << 8) | (Pixel{c.r} << 16);
}

// One string as drawn: `length` cells of the font's advance, each row
// `width` pixels.
struct RenderedText {
  std::string text;
  int width = 0;
  int height = 0;
  std::vector<Pixel> pixels;
};

struct TextState {
  bool opened = false;  // tried to open the font
  TTF_Font* font = nullptr;
  int cellWidth = 0;
  int cellHeight = 0;
  std::vector<RenderedText> cache;  // one entry per distinct string drawn
  std::vector<RenderedText> glyphs;  // printable ASCII, one cell each
};

TextState& State() {
  static TextState state;
  return state;
}

// The file of the font that fontconfig picks for "monospace", or "". A
// configuration of its own, released after the one look-up.
std::string MonospaceFontFile() {
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return {};
  std::string path;
  if (FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("monospace"))) {
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
      FcChar8* file = nullptr;
      if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
        path = reinterpret_cast<const char*>(file);
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
  }
  FcConfigDestroy(config);
  return path;
}

// Opens the font on first use; false (said once on stderr) if there is none.
bool OpenFont(TextState& s) {
  if (s.opened) return s.font != nullptr;
  s.opened = true;
  const std::string file = MonospaceFontFile();
  if (file.empty()) {
    std::fprintf(stderr, "kelvora: no monospace font found through fontconfig; text is not drawn\n");
    return false;
  }
  if (TTF_WasInit() == 0 && TTF_Init() != 0) {
    std::fprintf(stderr, "kelvora: cannot start font rendering: %s; text is not drawn\n", TTF_GetError());
    return false;
  }
  TTF_Font* font = TTF_OpenFont(file.c_str(), kFontSize);
  int advance = 0;
  if (font) TTF_GlyphMetrics(font, 'M', nullptr, nullptr, nullptr, nullptr, &advance);
  if (!font || advance <= 0) {
    std::fprintf(stderr, "kelvora: cannot use the font %s: %s; text is not drawn\n", file.c_str(), TTF_GetError());
    if (font) TTF_CloseFont(font);
    return false;
  }
  TTF_SetFontKerning(font, 0);
  s.font = font;
  s.cellWidth = advance;
  s.cellHeight = TTF_FontHeight(font);
  return true;
}

// Renders a string into a white box of exactly one cell per character, so
// that every string of the same length has the same size.
RenderedText Render(const TextState& s, std::string_view text) {
  RenderedText r;
  r.text = std::string(text);
  r.width = static_cast<int>(text.size()) * s.cellWidth;
  r.height = s.cellHeight;
  r.pixels.assign(static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height), kTextBackground);
  if (text.empty()) return r;
  const SDL_Color black{0, 0, 0, 255}, white{255, 255, 255, 255};
  SDL_Surface* glyphs = TTF_RenderText_Shaded(s.font, r.text.c_str(), black, white);
  if (!glyphs) return r;
  // An 8-bit surface: each byte indexes the palette.
  const SDL_Palette* palette = glyphs->format->palette;
  const int w = std::min(r.width, glyphs->w), h = std::min(r.height, glyphs->h);
  if (palette && glyphs->format->BytesPerPixel == 1) {
    for (int y = 0; y < h; ++y) {
      const auto* row = static_cast<const Uint8*>(glyphs->pixels) + static_cast<std::ptrdiff_t>(y) * glyphs->pitch;
      for (int x = 0; x < w; ++x) {
        if (row[x] < palette->ncolors) r.pixels[static_cast<std::size_t>(y * r.width + x)] = PixelOf(palette->colors[row[x]]);
      }
    }
  }
  SDL_FreeSurface(glyphs);
  return r;
}

const RenderedText* Lookup(TextState& s, std::string_view text) {
  for (const RenderedText& r : s.cache) {
    if (r.text == text) return &r;
  }
  s.cache.push_back(Render(s, text));
  return &s.cache.back();
}

// The cell of printable character c (space for any other), rendered on
// first use of any cell.
const RenderedText& Glyph(TextState& s, char c) {
  if (s.glyphs.empty()) {
    s.glyphs.reserve(kLastGlyph - kFirstGlyph + 1);
    for (int g = kFirstGlyph; g <= kLastGlyph; ++g) {
      const char one = static_cast<char>(g);
      s.glyphs.push_back(Render(s, std::string_view(&one, 1)));
    }
  }
  const int g = static_cast<unsigned char>(c);
  return s.glyphs[g >= kFirstGlyph && g <= kLastGlyph ? g - kFirstGlyph : 0];
}

// Copies a rendered box to client (x, y), clipped to the client area.
void Blit(ClientSurface& surface, const RenderedText& r, long x, long y) {
  // Wide arithmetic so no position overflows.
  const long x0 = std::max(x, 0L), x1 = std::min(x + r.width, long{kClientWidth});
  const long y0 = std::max(y, 0L), y1 = std::min(y + r.height, long{kClientHeight});
  if (x0 >= x1) return;
  for (long row = y0; row < y1; ++row) {
    const Pixel* from = r.pixels.data() + (row - y) * r.width + (x0 - x);
    std::copy(from, from + (x1 - x0), surface.pixels + row * kClientWidth + x0);
  }
}

}  // namespace

int TextCellWidth() {
  TextState& s = State();
  return OpenFont(s) ? s.cellWidth : 0;
}

int TextCellHeight() {
  TextState& s = State();
  return OpenFont(s) ? s.cellHeight : 0;
}

void DrawTextCells(ClientSurface& surface, int x, int y, const char* text, int length) {
  TextState& s = State();
  if (length <= 0 || !OpenFont(s)) return;
  for (int i = 0; i < length; ++i) Blit(surface, Glyph(s, text[i]), long{x} + long{i} * s.cellWidth, y);
}

void DrawText(ClientSurface& surface, int x, int y, const char* text, int length) {
  TextState& s = State();
  if (length <= 0 || !OpenFont(s)) return;
  Blit(surface, *Lookup(s, std::string_view(text, static_cast<std::size_t>(length))), x, y);
}

}  // namespace kelvora::platform
