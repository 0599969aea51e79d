#pragma once

// The eight speech models the application knows, fixed at build time.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace quillet {

struct ModelInfo {
  std::string_view id;
  std::string_view label;
  std::string_view blurb;
  std::string_view filename;
  std::string_view sha256;  // of the file the model host serves, lowercase hex
  std::uint64_t size_bytes;
  bool english_only;
};

extern const std::array<ModelInfo, 8> MODEL_CATALOG;

// The row whose id equals `id` byte for byte, or "Unknown model '{id}'".
Result<const ModelInfo*> find_model(std::string_view id);

}  // namespace quillet
