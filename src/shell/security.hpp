#pragma once

// The content security policy sent with every page, who may call the shell's operations,
// and the scopes of its file and opener operations.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_context.hpp"

namespace quillet {

// The origin the embedded files are served from ('self').
inline constexpr std::string_view kAppOrigin = "app://localhost";
// The scheme of raw-body command calls.
inline constexpr std::string_view kIpcScheme = "ipc";

// The policy text: the configured directives, with the local-file server's origin where
// the local-file protocol is named and the page's script hashes added to script-src.
std::string policy_text(const std::vector<CspDirective>& csp, std::string_view file_origin,
                        const std::vector<std::string>& script_hashes);

// Whether a page address belongs to the application's own origin.
bool page_is_ours(std::string_view page_uri);

// Calls of shell operations are admitted only from window "main" showing our own origin.
bool caller_admitted(std::string_view window_label, std::string_view page_uri);

// Paths the user picked in an open or save dialog, admitted to the file-system scope until
// the application quits.
void admit_picked_path(const std::filesystem::path& path);
bool path_was_picked(const std::filesystem::path& path);

// The file-system scope: $APPDATA/** and $HOME/**. The path is made absolute and its
// links resolved first, so that ".." or a link cannot lead outside.
bool path_in_fs_scope(const std::filesystem::path& path, const std::filesystem::path& app_data,
                      const std::filesystem::path& home);

// The opener's scope: mailto, tel, http and https addresses.
bool url_in_opener_scope(std::string_view url);

}  // namespace quillet
