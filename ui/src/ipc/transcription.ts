// The transcription commands: a run that streams its stages and words, and its cancel.

import type { Word } from "../captions/timing";
import { Channel, invoke } from "./transport";

export interface TranscribeRequest {
  path: string;
  modelId: string;
  language?: string | null;
  translate?: boolean;
}

export type TranscribeEvent =
  | { kind: "decoding"; progress: number | null }
  | { kind: "loading" }
  | { kind: "transcribing"; progress: number | null }
  | { kind: "partial"; text: string }
  | { kind: "done"; words: Word[]; durationSec: number | null };

// `runId` names the run for cancel_transcription.
export function transcribe(
  request: TranscribeRequest,
  onMessage: (message: TranscribeEvent) => void,
  runId?: string,
): Promise<Word[]> {
  return invoke<Word[]>("transcribe", {
    path: request.path,
    modelId: request.modelId,
    language: request.language ?? null,
    translate: request.translate ?? false,
    ...(runId ? { runId } : {}),
    onEvent: new Channel<TranscribeEvent>(onMessage),
  });
}

// Stops the run `runId`, in whatever stage it is; an ended run is left as it is.
export function cancel_transcription(runId: string): Promise<void> {
  return invoke<void>("cancel_transcription", { runId });
}
