#pragma once
// The Python version the backend pins: the uv `--python` value while no
// extracted runtime exists, the requires-python floor of a new
// pyproject.toml and the version the runtime check compares. The CMake
// cache option VELMORA_PINNED_PYTHON_VERSION sets it.

#include <string_view>

namespace corvane::uv {

inline constexpr std::string_view PINNED_PYTHON_VERSION = VELMORA_PINNED_PYTHON_VERSION;

}  // namespace corvane::uv
