#pragma once

// How the reader's error texts name a number it found where it expected something else.

#include <string>

#include "base/json.hpp"

namespace quillet::json {

// "integer `5`", "integer `-5`" or "floating point `1.5`".
std::string unexpected_number(const Number& n);

}  // namespace quillet::json
