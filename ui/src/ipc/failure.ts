// A failed action as the user reads it, the same in every view: what failed and what they
// can do, in plain words, with the machine's own text kept apart for a details line.

export interface Failure {
  text: string;
  // The system's or a tool's own words, when the text above does not already say them.
  details: string | null;
  // The speech model is at fault: the way on is the model list.
  model: boolean;
}

// What the user was doing, as the start of a sentence: "The export", "The project".
export type Subject =
  "The export" | "The project" | "The subtitle file" | "The transcription" | "The model file" | "The file";

const DISK_FULL = /No space left on device|Disk quota exceeded/i;
const NOT_WRITABLE = /Read-only file system|Permission denied|Operation not permitted/i;
const MODEL_DAMAGED = /^Could not load the .* model: Failed to create a new whisper context/;
const MODEL_MISSING = /model has not been downloaded yet\.$/;
const UNREACHABLE = /^Could not reach the model server: ([\s\S]*)$/;
const NOT_FOUND = /^File not found: ([\s\S]*)$/;
const UNREADABLE_PROJECT = /^This project file could not be read: ([\s\S]*)$/;
const TOOL_FAILED = /^ffmpeg failed: ([\s\S]*)$/;
// A plain sentence whose last part, in parentheses, is the machine's detail.
const TRAILING_DETAIL = /^([\s\S]*?[.!?])\s+\(([\s\S]+)\)$/;

export const MODEL_DAMAGED_TEXT = "This model file is damaged. Remove it and download it again.";

function failure(text: string, details: string | null = null, model = false): Failure {
  return { text, details: details && details !== text ? details : null, model };
}

export function describe_failure(err: unknown, subject: Subject): Failure {
  // An interface error keeps its name in the text ("Error: …").
  const raw = String(err).trim();
  if (MODEL_DAMAGED.test(raw))
    return failure(
      "The speech model could not be loaded: its file is damaged. Remove it in the model list and download it again, or choose another model.",
      raw,
      true,
    );
  if (MODEL_MISSING.test(raw))
    return failure(`${raw} Download it in the model list, or choose another model.`, null, true);
  const unreachable = UNREACHABLE.exec(raw);
  if (unreachable)
    return failure(
      "Could not reach the model server. Check that this computer is connected to the internet, then try again.",
      unreachable[1],
    );
  const full = DISK_FULL.exec(raw);
  if (full) return failure(`${subject} needs more space than the disk has left. Free some space, then try again.`, raw);
  if (NOT_WRITABLE.test(raw))
    return failure(
      subject === "The model file"
        ? "The model file could not be changed in the models folder. Check that you may write to that folder, then try again."
        : `${subject} could not be written to that folder. Choose a folder you may write to, then try again.`,
      raw,
    );
  const missing = NOT_FOUND.exec(raw);
  if (missing) {
    const name = missing[1].slice(missing[1].lastIndexOf("/") + 1) || missing[1];
    return failure(`“${name}” is no longer there: it may have been moved or deleted.`, raw);
  }
  const unreadable = UNREADABLE_PROJECT.exec(raw);
  if (unreadable)
    return failure(
      "This project file could not be read: it is damaged, or it is not a Quillet project. Open another project, or open its video again.",
      unreadable[1],
    );
  const tool = TOOL_FAILED.exec(raw);
  if (tool)
    return failure(
      `${subject} failed: the video tool ffmpeg stopped with an error. Try again; the details say what it met.`,
      tool[1] || null,
    );
  const detail = TRAILING_DETAIL.exec(raw);
  if (detail) return failure(detail[1], detail[2]);
  return failure(raw === "" ? `${subject} failed.` : raw);
}
