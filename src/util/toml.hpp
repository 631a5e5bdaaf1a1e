#pragma once
// toml++ as every part of the program uses it. Include this, never
// <toml++/toml.h> itself, and link the CMake target `tomlplusplus`
// (cmake/TomlPlusPlus.cmake): it puts a corrected copy of the installed
// headers first on the include path, one that no input drives into undefined
// behaviour or an abort, and builds it without exceptions.
#include <toml++/toml.h>

#ifndef QUILLON_TOMLPP_CORRECTED
#error "toml++ comes from the installed headers, not the corrected copy: link the CMake target tomlplusplus"
#endif
#if TOML_EXCEPTIONS
#error "toml++ must be built without exceptions (TOML_EXCEPTIONS=0, set by the CMake target tomlplusplus)"
#endif
