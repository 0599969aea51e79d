import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

// Names that are not ours to choose, so the naming rule lets them stand as given.
const COMMANDS = [
  "transcribe",
  "cancel_transcription",
  "unload_model",
  "default_model_id",
  "list_models",
  "download_model",
  "cancel_model_download",
  "delete_model",
  "models_disk_usage",
  "models_folder",
  "probe_media",
  "prepare_preview",
  "preview_cache_size",
  "clear_preview_cache",
  "sidecars_available",
  "fast_export_available",
  "cancel_run",
  "export_plan",
  "export_fast",
  "export_start",
  "export_push_frame",
  "export_finish",
  "export_cancel",
  "suggested_export_path",
  "suggested_project_path",
  "save_project",
  "load_project",
  "list_recents",
  "push_recent",
  "clear_recents",
  "set_aside_files",
];
// Keys other programs define: environment variables, ffprobe's JSON, font families, a
// vendor-prefixed style property, the globals the desktop shell puts on the page, and the
// WebVTT parser's class.
const FOREIGN_KEYS = [
  "HOME",
  "XDG_DATA_HOME",
  "XDG_CONFIG_HOME",
  "XDG_CACHE_HOME",
  "codec_name",
  "codec_type",
  "nb_frames",
  "Anton",
  "Oswald",
  "Montserrat",
  "Inter",
  "WebkitTextStroke",
  "__QUILLET__",
  "__QUILLET_SHELL__",
  "WebVTTParser",
];
const GIVEN = { regex: `^(${[...COMMANDS, ...FOREIGN_KEYS].join("|")})$`, match: true };
const MEMBERS = ["objectLiteralProperty", "objectLiteralMethod", "typeProperty", "typeMethod"];

// One convention: types and components in PascalCase; a module's own functions in snake_case;
// React hooks as useName; members, locals and parameters in camelCase; module constants may
// be UPPER_CASE.
const NAMING = [
  { selector: "default", format: ["camelCase"], leadingUnderscore: "allow" },
  { selector: "import", format: null },
  { selector: "typeLike", format: ["PascalCase"] },
  { selector: "variable", format: ["camelCase", "PascalCase"] },
  { selector: "variable", modifiers: ["global"], format: ["camelCase", "PascalCase", "UPPER_CASE"] },
  { selector: "variable", modifiers: ["global"], types: ["function"], format: ["snake_case", "PascalCase"] },
  { selector: "function", format: ["camelCase", "PascalCase"] },
  { selector: "function", modifiers: ["global"], format: ["snake_case", "PascalCase"] },
  {
    selector: ["function", "variable"],
    filter: { regex: "^use[A-Z_]", match: true },
    format: ["PascalCase"],
    prefix: ["use"],
  },
  { selector: MEMBERS, modifiers: ["requiresQuotes"], format: null },
  { selector: MEMBERS, filter: GIVEN, format: null },
];

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ["**/*.ts", "**/*.tsx"],
    languageOptions: { parserOptions: { projectService: true } },
    plugins: { "react-hooks": reactHooks },
    rules: {
      "@typescript-eslint/naming-convention": ["error", ...NAMING],
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
);
