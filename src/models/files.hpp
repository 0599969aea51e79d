#pragma once

// Where the model files live in the data folder, and what is on disk for each row.

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "models/catalog.hpp"

namespace quillet {

struct WhisperEngine;

std::filesystem::path models_dir(const std::filesystem::path& data_dir);
std::filesystem::path model_file_path(const std::filesystem::path& data_dir, const ModelInfo& row);
std::filesystem::path partial_model_path(const std::filesystem::path& data_dir, const ModelInfo& row);

// The size the file system reports, following symbolic links; 0 when it cannot be examined.
std::uint64_t reported_size(const std::filesystem::path& p);

// "The {label} model has not been downloaded yet."
AppError model_not_downloaded(const ModelInfo& row);

// Which file a path names now (device, inode, size, modification time), or empty when it
// cannot be examined.
std::string file_stamp(const std::filesystem::path& p);

// Records that the model file at `path` failed to load, until it is replaced or removed.
void mark_model_damaged(WhisperEngine& engine, const std::string& id, const std::filesystem::path& path);
// Whether the file at `path` is the one that failed to load for `id`.
bool model_damaged(WhisperEngine& engine, const std::string& id, const std::filesystem::path& path);

// The list_models answer: every row with "downloaded", "partialBytes" and "damaged" (the
// file there failed to load in this run; never without an engine).
std::string model_statuses_json(const std::filesystem::path& data_dir, WhisperEngine* engine = nullptr);

// Removes a model's file and its partial download; unknown ids are refused.
Status delete_model_files(const std::filesystem::path& data_dir, const std::string& id);
// Bytes the catalogue's model files take in the data folder.
Result<std::uint64_t> model_files_size(const std::filesystem::path& data_dir);

}  // namespace quillet
