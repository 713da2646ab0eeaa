#pragma once
// The Python version the backend pins: the uv `--python` value while no
// extracted runtime exists, the requires-python floor of a new
// pyproject.toml and the version the runtime check compares. A build
// setting: -DVELMORA_PINNED_PYTHON_VERSION="x.y.z" overrides it.

#include <string_view>

#ifndef VELMORA_PINNED_PYTHON_VERSION
#define VELMORA_PINNED_PYTHON_VERSION "3.13.11"
#endif

namespace corvane {

inline constexpr std::string_view PINNED_PYTHON_VERSION = VELMORA_PINNED_PYTHON_VERSION;

}  // namespace corvane
