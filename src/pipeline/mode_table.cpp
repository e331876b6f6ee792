#include "pipeline/frame.h"
#include "raster/bump_texture_triangle.h"
#include "raster/bump_triangle.h"
#include "raster/double_texture_triangle.h"
#include "raster/flat_triangle.h"
#include "raster/float_depth_triangle.h"
#include "raster/gouraud_texture_triangle.h"
#include "raster/gouraud_triangle.h"
#include "raster/shaded_line.h"
#include "raster/simple_line.h"
#include "raster/texture_triangle.h"
#include "raster/textured_line.h"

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

// Every mode has its renderer; a null entry would draw nothing.
ModeHandler ModeHandlers[kModeCount] = {
    PlotNodes,           // 0
    FlatShadingFace,     // 1
    GouraudShadingFace,  // 2
    EnvMapFace,          // 3
    BumpFace,            // 4
    TextureMapFace,      // 5
    GouraudTextureFace,  // 6
    DoubleTextureFace,   // 7
    BumpTextureFace,     // 8
    ShadedLineFace,      // 9
    FloatShadingFace,    // 10
    EnvMapLineFace,      // 11
    TextureLineFace,     // 12
    SimpleLineFace,      // 13
};

// Triangle modes that look up the LightMap per face or per vertex.
FacePrefetch ModePrefetchers[kModeCount] = {
    nullptr,                // 0
    PrefetchFaceColour,     // 1
    PrefetchVertexColours,  // 2
    nullptr,                // 3
    nullptr,                // 4
    nullptr,                // 5
    PrefetchVertexColours,  // 6
    nullptr,                // 7
    nullptr,                // 8
    nullptr,                // 9
    PrefetchFaceColour,     // 10
    nullptr,                // 11
    nullptr,                // 12
    nullptr,                // 13
};

}  // namespace kelvora
