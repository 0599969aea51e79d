/*
 * Defines the fixed table of eight model rows declared in the header, and a lookup of a row by its
 * id. Each row pairs its display text with the file name fetched from the model host, the SHA-256
 * the finished download must match, and the exact byte size. The downloader also uses that size as
 * the most bytes it will accept for the file.
 */
#include "models/catalog.hpp"

namespace quillet {

// The row order is the order that list_models reports. Ids must stay distinct, because find_model
// returns the first row that matches.
const std::array<ModelInfo, 8> MODEL_CATALOG = {{
    {"tiny", "Tiny", "Fastest, roughest. Good for a quick check.", "ggml-tiny.bin",
     "be07e048e1e599ad46341c8d2a135645097a538221678b7acdd1b1919c6e1b21", 77691713, false},
    {"base", "Base", "Balanced. A good default for clear speech.", "ggml-base.bin",
     "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe", 147951465, false},
    {"small", "Small", "Noticeably more accurate. Still quick on most computers.", "ggml-small.bin",
     "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b", 487601967, false},
    {"medium", "Medium", "High accuracy, including accents and background noise.", "ggml-medium.bin",
     "6c14d5adee5f86394037b4e4e8b59f1673b6cee10e3cf0b11bbdbee79c156208", 1533763059, false},
    {"large-v3-turbo", "Large (Turbo)", "The most accurate, and nearly as fast as Medium.",
     "ggml-large-v3-turbo.bin", "1fc70f774d38eb169993ac391eea357ef47c88757ef72ee5943879b7e8e2bc69",
     1624555275, false},
    {"tiny.en", "Tiny (English)", "Fastest, English only.", "ggml-tiny.en.bin",
     "921e4cf8686fdd993dcd081a5da5b6c365bfde1162e72b08d75ac75289920b1f", 77704715, true},
    {"base.en", "Base (English)", "Balanced, and sharper than Base on English.", "ggml-base.en.bin",
     "a03779c86df3323075f5e796cb2ce5029f00ec8869eee3fdfb897afe36c6d002", 147964211, true},
    {"small.en", "Small (English)", "More accurate, English only.", "ggml-small.en.bin",
     "c6138d6d58ecc8322097e0f987c32f1be8bb0a18532a3f88f734d1bbf9c41e5d", 487614201, true},
}};

// Scans all eight rows in order. On a match it returns a pointer into the static array, which
// stays valid for the life of the program.
Result<const ModelInfo*> find_model(std::string_view id) {
  for (const auto& row : MODEL_CATALOG)
    if (row.id == id) return &row;
  return AppError::other("Unknown model '" + std::string(id) + "'");
}

}  // namespace quillet
