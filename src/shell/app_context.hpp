#pragma once

// The fixed configuration the shell builds the application from: identity, the one window,
// the security policy and grants, the embedded interface and the update client's settings.

#include <string>
#include <vector>

#include "base/json.hpp"
#include "shell/embedded_files.hpp"

namespace quillet {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Quillet";
  double width = 1280, height = 860;
  double min_width = 1040, min_height = 700;
  bool resizable = true;
  bool file_drop_enabled = true;
};

// One directive of the content security policy and its configured sources.
struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

struct AppContext {
  std::string product_name = "Quillet";
  std::string version;
  std::string identifier = "com.quillet.desktop";
  std::string package_name = "quillet";
  std::string description = "Quillet \u2014 on-device video captioning for Linux";
  std::string authors = "The Quillet developers";
  std::vector<WindowConfig> windows;
  std::vector<CspDirective> csp;
  EmbeddedFiles assets;
  // The default window icon: 32 x 32 RGBA, rows top to bottom.
  std::vector<unsigned char> window_icon_rgba;
  // Service name -> settings; only "updater" has any.
  json::Value plugins;
};

AppContext generate_context(EmbeddedFiles assets);

}  // namespace quillet
