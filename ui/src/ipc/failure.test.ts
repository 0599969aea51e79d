import { describe, expect, test } from "vitest";
import { describe_failure, type Subject } from "./failure";

describe("a failure in the user's words", () => {
  test.each<[string, unknown, Subject, string, string | null, boolean]>([
    [
      "a damaged model",
      "Could not load the base model: Failed to create a new whisper context.",
      "The transcription",
      "The speech model could not be loaded: its file is damaged. Remove it in the model list and download it again, or choose another model.",
      "Could not load the base model: Failed to create a new whisper context.",
      true,
    ],
    [
      "a model not downloaded",
      "The Base model has not been downloaded yet.",
      "The transcription",
      "The Base model has not been downloaded yet. Download it in the model list, or choose another model.",
      null,
      true,
    ],
    [
      "an unreachable model server",
      "Could not reach the model server: Could not resolve host: example.invalid",
      "The model file",
      "Could not reach the model server. Check that this computer is connected to the internet, then try again.",
      "Could not resolve host: example.invalid",
      false,
    ],
    [
      "a read-only folder",
      "Read-only file system (os error 30)",
      "The export",
      "The export could not be written to that folder. Choose a folder you may write to, then try again.",
      "Read-only file system (os error 30)",
      false,
    ],
    [
      "a models folder that cannot be written",
      "Permission denied (os error 13)",
      "The model file",
      "The model file could not be changed in the models folder. Check that you may write to that folder, then try again.",
      "Permission denied (os error 13)",
      false,
    ],
    [
      "a full disk",
      "No space left on device (os error 28)",
      "The project",
      "The project needs more space than the disk has left. Free some space, then try again.",
      "No space left on device (os error 28)",
      false,
    ],
    [
      "a file gone",
      "File not found: /v/talk.mp4",
      "The export",
      "“talk.mp4” is no longer there: it may have been moved or deleted.",
      "File not found: /v/talk.mp4",
      false,
    ],
    [
      "ffmpeg's own failure",
      "ffmpeg failed: Invalid data found when processing input",
      "The export",
      "The export failed: the video tool ffmpeg stopped with an error. Try again; the details say what it met.",
      "Invalid data found when processing input",
      false,
    ],
    [
      "a plain sentence with its detail in parentheses",
      "Couldn't read this video — it may be corrupt or in an unsupported format. (moov atom not found)",
      "The transcription",
      "Couldn't read this video — it may be corrupt or in an unsupported format.",
      "moov atom not found",
      false,
    ],
    [
      "a damaged project",
      "This project file could not be read: missing field `words` at line 3 column 1",
      "The file",
      "This project file could not be read: it is damaged, or it is not a Quillet project. Open another project, or open its video again.",
      "missing field `words` at line 3 column 1",
      false,
    ],
    [
      "a plain text of its own",
      "“notes.txt” is not a Quillet project, so it was not replaced: choose another name.",
      "The project",
      "“notes.txt” is not a Quillet project, so it was not replaced: choose another name.",
      null,
      false,
    ],
    ["an interface error", new TypeError("boom"), "The export", "TypeError: boom", null, false],
    ["no text at all", "", "The export", "The export failed.", null, false],
  ])("%s", (_, err, subject, text, details, model) => {
    expect(describe_failure(err, subject)).toEqual({ text, details, model });
  });
});
