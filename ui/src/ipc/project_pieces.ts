// A project goes to the back end in pieces of about a megabyte: first a header (the target,
// the project with an empty word list, how many words and how many bytes of words follow),
// then JSON arrays of words. Sent as one message, its tens of megabytes would be copied
// several times on the way, each copy held by the application at once.

import type { Project } from "./projects";
import { invoke_raw } from "./transport";

export const PIECE_BYTES = 1 << 20;

export interface ProjectPieces {
  header: Uint8Array;
  words: Uint8Array[];
}

// The UTF-8 length of a string that JSON.stringify wrote (lone surrogates come escaped).
function utf8_length(s: string): number {
  let n = s.length;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff) {
      n += 2;
      i++;
    } else if (c >= 0x800) n += 2;
    else if (c >= 0x80) n += 1;
  }
  return n;
}

// Each word as ["text", start, end]; a piece grows to `pieceBytes` at most, unless one word
// alone is longer. There is always a piece, so that the last one answers for the save.
export function project_pieces(path: string, project: Project, pieceBytes = PIECE_BYTES): ProjectPieces {
  const encoder = new TextEncoder();
  const words: Uint8Array[] = [];
  let parts: string[] = [];
  let bytes = 2;
  const close = () => {
    words.push(encoder.encode(`[${parts.join(",")}]`));
    parts = [];
    bytes = 2;
  };
  for (const w of project.words) {
    const text = JSON.stringify([w.text, w.start, w.end]);
    const size = utf8_length(text);
    if (parts.length && bytes + 1 + size > pieceBytes) close();
    bytes += (parts.length ? 1 : 0) + size;
    parts.push(text);
  }
  if (parts.length || !words.length) close();
  const wordBytes = words.reduce((n, p) => n + p.byteLength, 0);
  const header = { path, project: { ...project, words: [] }, wordCount: project.words.length, wordBytes };
  return { header: encoder.encode(JSON.stringify(header)), words };
}

// One piece at a time, each after the back end has read the one before: null once the
// file is written, or the back end's refusal of the first piece it would not take.
export async function send_project_pieces(pieces: ProjectPieces): Promise<null> {
  const { saveId } = await invoke_raw<{ saveId: string }>("save_project", pieces.header, {});
  let answer: unknown;
  for (const [i, body] of pieces.words.entries())
    answer = await invoke_raw("save_project", body, { "x-save-id": saveId, "x-save-piece": String(i + 1) });
  if (answer !== null) throw "The save was not finished: the back end is waiting for more of it.";
  return null;
}
