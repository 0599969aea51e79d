// What a transcription tells a screen reader: each stage as it starts, and how it ended.

import { useEffect, useRef } from "react";
import { describe_failure } from "../../ipc/failure";
import type { TranscriptionState } from "../../stores/transcriber";
import { announce } from "../app/announcer";
import { STAGE_LABELS } from "./TranscriptionStatus";

export function transcription_message(t: TranscriptionState): string | null {
  switch (t.stage) {
    case "idle":
      return null;
    case "done": {
      const n = t.words?.length ?? 0;
      return n === 0
        ? "Transcription finished: no speech was detected."
        : `Transcription finished: ${n} ${n === 1 ? "word" : "words"}.`;
    }
    case "cancelled":
      return "Transcription cancelled.";
    case "error":
      return `Transcription failed: ${describe_failure(t.error, "The transcription").text}`;
    default:
      return STAGE_LABELS[t.stage] ?? null;
  }
}

// Once per stage: the progress within a stage is the bar's, read when asked for.
export function useTranscriptionAnnouncements(t: TranscriptionState) {
  const last = useRef(t.stage);
  useEffect(() => {
    if (t.stage === last.current) return;
    last.current = t.stage;
    const message = transcription_message(t);
    if (message) announce(message);
  }, [t]);
}
