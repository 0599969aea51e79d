#include "shell/app_context.hpp"

// The one version, given by the build: the About box shows it, the update client reports
// it as running and the package is named after it.
#ifndef QUILLET_APP_VERSION
#error "QUILLET_APP_VERSION is given by the build"
#endif
// Where the update client looks and the key its packages must be signed with: the build
// settings of the same names.
#if !defined(QUILLET_UPDATER_ENDPOINT) || !defined(QUILLET_UPDATER_PUBKEY)
#error "QUILLET_UPDATER_ENDPOINT and QUILLET_UPDATER_PUBKEY are given by the build"
#endif

namespace quillet {

namespace {

// A rounded violet square with a white caption bar: drawn here, as no image files ship.
std::vector<unsigned char> draw_window_icon() {
  constexpr int n = 32, r = 7;
  std::vector<unsigned char> px(n * n * 4, 0);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      int dx = x < r ? r - x : x > n - 1 - r ? x - (n - 1 - r) : 0;
      int dy = y < r ? r - y : y > n - 1 - r ? y - (n - 1 - r) : 0;
      if (dx * dx + dy * dy > r * r) continue;
      bool bar = y >= 19 && y <= 23 && x >= 7 && x <= 24;
      unsigned char* p = &px[(y * n + x) * 4];
      p[0] = bar ? 255 : 108;
      p[1] = bar ? 255 : 92;
      p[2] = bar ? 255 : 231;
      p[3] = 255;
    }
  return px;
}

}  // namespace

AppContext generate_context(EmbeddedFiles assets) {
  AppContext c;
  c.version = QUILLET_APP_VERSION;
  c.windows.push_back(WindowConfig{});
  // "asset:" and "ipc:" name the local-file protocol and the command channel; the
  // local-file server's own origin is added where "asset:" appears.
  c.csp = {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"font-src", {"'self'", "data:"}},
      {"img-src", {"'self'", "asset:", "data:", "blob:"}},
      {"media-src", {"'self'", "asset:", "blob:"}},
      {"connect-src", {"'self'", "ipc:"}},
  };
  c.assets = assets;
  c.window_icon_rgba = draw_window_icon();
  json::Object updater{{"endpoints", json::Array{json::Value(QUILLET_UPDATER_ENDPOINT)}},
                       {"pubkey", json::Value(QUILLET_UPDATER_PUBKEY)}};
  c.plugins = json::Object{{"updater", json::Value(std::move(updater))}};
  return c;
}

}  // namespace quillet
