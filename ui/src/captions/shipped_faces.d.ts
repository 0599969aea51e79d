// Served at build time by the plugin in face_files.ts.
declare module "virtual:shipped-faces" {
  const faces: readonly import("./face_files").ShippedFace[];
  export default faces;
}

declare module "virtual:script-faces" {
  const faces: readonly import("./face_files").ScriptFace[];
  export default faces;
}
