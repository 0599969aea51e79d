import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./views/app/App";
import "./captions/fonts.css";
import { install_shell_transport } from "./ipc/webkit";

// Connects the bridge to the shell before any view calls it.
install_shell_transport();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
