import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./views/shell/App";
import "./captions/fonts.css";
// Connects the bridge to the shell before any view calls it.
import "./ipc";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
