// The editor's transcription: a holder that turns one call's channel messages into the
// state the editor shows. Only the latest call counts.

import { new_run_id } from "../ipc";
import { is_cancelled } from "../ipc/errors";
import { cancel_transcription, transcribe, type TranscribeEvent, type TranscribeRequest } from "../ipc/transcription";
import type { Word } from "../captions/timing";
import { StateHolder } from "./state";

export type TranscriptionStage = "idle" | "decoding" | "loading" | "transcribing" | "done" | "cancelled" | "error";

export interface TranscriptionState {
  stage: TranscriptionStage;
  progress: number | null;
  words: Word[] | null;
  partialText: string;
  durationSec: number | null;
  error: string | null;
}

// Before a run, and after a reset.
export const IDLE_TRANSCRIPTION: TranscriptionState = {
  stage: "idle",
  progress: 0,
  words: null,
  partialText: "",
  durationSec: null,
  error: null,
};

export class Transcriber extends StateHolder<TranscriptionState> {
  // Moves on with every start, cancel and reset, so a superseded call's results are dropped.
  private generation = 0;
  // The latest call's run, which a cancel stops.
  private runId: string | null = null;

  constructor() {
    super({ ...IDLE_TRANSCRIPTION });
  }

  start(request: Pick<TranscribeRequest, "path" | "modelId" | "language">): void {
    const mine = ++this.generation;
    const current = () => mine === this.generation;
    this.setState({ ...IDLE_TRANSCRIPTION, stage: "decoding" });
    let partial = "";
    const onMessage = (m: TranscribeEvent) => {
      if (!current()) return;
      switch (m.kind) {
        case "decoding":
          this.setState({ stage: "decoding", progress: m.progress });
          break;
        case "loading":
          this.setState({ stage: "loading", progress: 0 });
          break;
        case "transcribing":
          this.setState({ stage: "transcribing", progress: m.progress });
          break;
        case "partial":
          partial = partial === "" ? m.text : `${partial} ${m.text}`;
          this.setState({ stage: "transcribing", partialText: partial });
          break;
        case "done":
          this.setState({ stage: "done", progress: 1, words: m.words, durationSec: m.durationSec });
          break;
      }
    };
    const runId = new_run_id();
    this.runId = runId;
    transcribe(
      { path: request.path, modelId: request.modelId, language: request.language ?? null },
      onMessage,
      runId,
    ).then(
      (words) => {
        if (current()) this.setState({ stage: "done", progress: 1, words });
      },
      (err) => {
        if (!current()) return;
        if (is_cancelled(err)) this.setState({ stage: "cancelled" });
        else this.setState({ stage: "error", error: String(err) });
      },
    );
  }

  async cancel(): Promise<void> {
    const mine = ++this.generation;
    const runId = this.runId;
    this.runId = null;
    try {
      if (runId) await cancel_transcription(runId);
    } catch {
      // The run may already have ended; the editor shows it cancelled either way.
    }
    if (mine === this.generation) this.setState({ stage: "cancelled" });
  }

  reset(): void {
    this.generation++;
    this.setState({ ...IDLE_TRANSCRIPTION });
  }

  setWords(words: Word[]): void {
    this.setState({ words });
  }
}
