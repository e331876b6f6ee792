// One labelled picture of all fourteen modes in one pose and the four maps.
#pragma once

#include <string>

namespace kelvora {

// The pose every tile shows.
inline constexpr int kContactSheetFrame = 24;

// Renders the Mesh now in place in every mode and writes the sheet as PNG.
bool WriteContactSheet(const std::string& path, std::string& error);

}  // namespace kelvora
