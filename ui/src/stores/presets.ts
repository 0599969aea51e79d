// The user's named caption styles, kept in the key-value store file "style-presets.json"
// under "presets", listed after the built-in presets.

import { BUILTIN_PRESETS, type CaptionPreset, type CaptionStyle, complete_style } from "../captions/style";
import { Store } from "../ipc";
import type { SetAsideFile } from "../ipc/projects";
import { untold_set_aside } from "./set_aside";
import { StateHolder } from "./state";

const PRESETS_FILE = "style-presets.json";
const PRESETS_KEY = "presets";

// One store object for the file, opened at its first use and shared by every instance.
let presetsFile: Promise<Store> | null = null;

function open_presets_file(): Promise<Store> {
  if (!presetsFile) {
    presetsFile = Store.load(PRESETS_FILE);
    // A failed open is tried again at the next use.
    presetsFile.catch(() => (presetsFile = null));
  }
  return presetsFile;
}

// The file as it was when it could not be read, kept aside by the back end: every instance
// shows it until the user dismisses it in one.
let setAsideNote: SetAsideFile[] = [];

// A hand-edited file may hold anything; keep the entries that are presets, their styles whole.
function read_presets(value: unknown): CaptionPreset[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((p) => p && typeof p === "object" && typeof p.name === "string" && p.style && typeof p.style === "object")
    .map((p) => ({ name: p.name, style: complete_style(p.style) }));
}

export interface PresetsState {
  presets: CaptionPreset[];
  custom: CaptionPreset[];
  loaded: boolean;
  setAside: SetAsideFile[];
}

export class PresetsStore extends StateHolder<PresetsState> {
  private readonly loading: Promise<void>;

  constructor() {
    super({ presets: [...BUILTIN_PRESETS], custom: [], loaded: false, setAside: [] });
    this.loading = this.load();
  }

  get presets(): CaptionPreset[] {
    return this.getState().presets;
  }
  get custom(): CaptionPreset[] {
    return this.getState().custom;
  }
  get loaded(): boolean {
    return this.getState().loaded;
  }

  isBuiltIn(name: string): boolean {
    return BUILTIN_PRESETS.some((p) => p.name === name);
  }

  async savePreset(name: string, style: CaptionStyle): Promise<void> {
    const trimmed = name.trim();
    if (trimmed === "") return;
    // A change made before the first read would otherwise be overwritten by it.
    await this.loading;
    const list = [...this.custom.filter((p) => p.name !== trimmed), { name: trimmed, style }];
    list.sort((a, b) => a.name.localeCompare(b.name));
    await this.persist(list);
  }

  async deletePreset(name: string): Promise<void> {
    await this.loading;
    await this.persist(this.custom.filter((p) => p.name !== name));
  }

  private async load(): Promise<void> {
    let custom: CaptionPreset[] = [];
    try {
      custom = read_presets(await (await open_presets_file()).get(PRESETS_KEY));
    } catch {
      // A file that cannot be read at all shows no presets of the user's.
    }
    setAsideNote = [...setAsideNote, ...(await untold_set_aside([PRESETS_FILE]))];
    this.setState({ custom, presets: [...BUILTIN_PRESETS, ...custom], loaded: true, setAside: setAsideNote });
  }

  dismissSetAside(): void {
    setAsideNote = [];
    this.setState({ setAside: [] });
  }

  private async persist(list: CaptionPreset[]): Promise<void> {
    this.setState({ custom: list, presets: [...BUILTIN_PRESETS, ...list] });
    const file = await open_presets_file();
    await file.set(PRESETS_KEY, list);
    await file.save();
  }
}
