#include "pipeline/frame.h"
#include "raster/simple_line.h"

namespace kelvora {

// Printed as they stand, so every name is padded to the full width.
const char ModeNameTable[kModeCount][kModeNameLength + 1] = {
    "Nodes of object                     ",
    "Flat Shading                        ",
    "Gouraud Shading                     ",
    "Spherical Environment Mapping       ",
    "Bump Mapping                        ",
    "Texture Maping                      ",
    "Gouraud Shading and Texture Mapping ",
    "Double Texture Mapping              ",
    "Bump and Texture Mapping Pararell   ",
    "Gouraud Shaded Line                 ",
    "Flat Shading with Float zBuffer     ",
    "Textured Line - Env. Mapping        ",
    "Textured Line                       ",
    "Simple line without z coord. interp.",
};

// A mode without a renderer stays null and draws nothing.
ModeHandler ModeHandlers[kModeCount] = {
    PlotNodes,       // 0
    nullptr,         // 1
    nullptr,         // 2
    nullptr,         // 3
    nullptr,         // 4
    nullptr,         // 5
    nullptr,         // 6
    nullptr,         // 7
    nullptr,         // 8
    nullptr,         // 9
    nullptr,         // 10
    nullptr,         // 11
    nullptr,         // 12
    SimpleLineFace,  // 13
};

}  // namespace kelvora
