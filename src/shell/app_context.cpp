#include "shell/app_context.hpp"

namespace quillet {

AppContext generate_context(EmbeddedFiles assets) {
  AppContext c;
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
  json::Object updater{{"endpoints", json::Array{json::Value(kUpdaterEndpoint)}},
                       {"pubkey", json::Value(kUpdaterPubkey)}};
  c.plugins = json::Object{{"updater", json::Value(std::move(updater))}};
  return c;
}

}  // namespace quillet
