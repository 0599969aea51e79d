import { DEFAULT_CAPTION_STYLE } from "../captions/style";
import type { Word } from "../captions/timing";
import { ProjectsStore } from "../stores/projects";
import { set_transport } from "./index";
import { PIECE_BYTES, project_pieces } from "./project_pieces";
import type { Project } from "./projects";

const decode = (b: Uint8Array) => JSON.parse(new TextDecoder().decode(b));

function project(words: Word[]): Project {
  return {
    version: 1,
    videoPath: "/v/talk.mp4",
    words,
    style: DEFAULT_CAPTION_STYLE,
    modelId: "base",
    language: null,
    createdAt: "2026-12-15T10:00:00.000Z",
    updatedAt: "2026-12-15T10:00:00.000Z",
  };
}

const many = (n: number, text = "word") => Array.from({ length: n }, (_, i) => ({ text, start: i, end: i + 0.5 }));

afterEach(() => set_transport(null));

test.each<[string, Word[], number]>([
  ["no words", [], 64],
  ["short words", many(40), 64],
  ["words of two, three and four UTF-8 bytes a character", many(30, 'é€😀\u0007"\\'), 64],
  ["a word longer than a piece", [{ text: "x".repeat(200), start: 0, end: 1 }, ...many(5)], 64],
  ["a long transcript at the real size", many(60_000, "transcribed"), PIECE_BYTES],
])("%s: the header declares what the pieces then carry, each piece within its size", (_, words, size) => {
  const { header, words: pieces } = project_pieces("/p/talk.qlproj", project(words), size);
  const head = decode(header);
  expect(head).toEqual({
    path: "/p/talk.qlproj",
    project: project([]),
    wordCount: words.length,
    wordBytes: pieces.reduce((n, p) => n + p.byteLength, 0),
  });
  expect(Object.keys(head.project)).toEqual(Object.keys(project(words)));
  expect(pieces.length).toBeGreaterThan(0);
  for (const p of pieces) {
    const inside = decode(p) as unknown[];
    if (inside.length > 1) expect(p.byteLength).toBeLessThanOrEqual(size);
  }
  const back = pieces.flatMap((p) =>
    (decode(p) as [string, number, number][]).map(([text, start, end]) => ({ text, start, end })),
  );
  expect(back).toEqual(words);
});

// A back end that answers each piece of a save with `answer` and records the headers.
function piece_backend(answer: (headers: Record<string, string>) => unknown) {
  const sent: Record<string, string>[] = [];
  const commands: string[] = [];
  set_transport({
    invoke: async (cmd) => (commands.push(cmd), cmd === "list_recents" ? [] : null),
    invokeRaw: async (_cmd, _body, headers) => (sent.push(headers), answer(headers)),
    listen: async () => () => {},
    registerChannel: () => {},
    unregisterChannel: () => {},
    convertFileSrc: (p) => p,
  });
  return { sent, commands };
}

const request = (words: Word[]) => ({
  path: "/p/talk.qlproj",
  videoPath: "/v/talk.mp4",
  words,
  style: DEFAULT_CAPTION_STYLE,
  modelId: "base",
  language: null,
});

test("a piece the back end refuses ends the save there: no later piece goes, and the refusal is the error", async () => {
  const refusal = "Piece 2 of the save could not be read: expected value at line 1 column 1";
  const { sent, commands } = piece_backend((h) => {
    if (!h["x-save-id"]) return { saveId: "save-7" };
    if (h["x-save-piece"] === "2") throw refusal;
    return { wordsReceived: 1 };
  });
  const words = many(100_000);
  expect(project_pieces("/p/talk.qlproj", project(words)).words.length).toBeGreaterThan(2);
  await expect(new ProjectsStore().saveAs(request(words))).rejects.toBe(refusal);
  expect(sent).toEqual([
    {},
    { "x-save-id": "save-7", "x-save-piece": "1" },
    { "x-save-id": "save-7", "x-save-piece": "2" },
  ]);
  expect(commands).not.toContain("push_recent");
});

test("a save the back end still waits on after the last piece fails rather than counting as written", async () => {
  const { commands } = piece_backend((h) => (h["x-save-id"] ? { wordsReceived: 3 } : { saveId: "save-0" }));
  await expect(new ProjectsStore().saveAs(request(many(3)))).rejects.toMatch(/not finished/);
  expect(commands).not.toContain("push_recent");
});
