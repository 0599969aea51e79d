// The application's own files that could not be read and were kept aside: each is told to
// the user once, by the view where the user meets that file.

import { set_aside_files, type SetAsideFile } from "../ipc/projects";

const told = new Set<string>();

// The files of these names kept aside this run and not yet handed to a view.
export async function untold_set_aside(names: readonly string[]): Promise<SetAsideFile[]> {
  let all: unknown;
  try {
    all = await set_aside_files();
  } catch {
    return [];
  }
  if (!Array.isArray(all)) return [];
  const fresh = all.filter(
    (f): f is SetAsideFile =>
      typeof f?.file === "string" && typeof f.keptAs === "string" && names.includes(f.file) && !told.has(f.keptAs),
  );
  for (const f of fresh) told.add(f.keptAs);
  return fresh;
}
