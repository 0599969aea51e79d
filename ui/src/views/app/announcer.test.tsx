import { act, render, screen } from "@testing-library/react";
import { afterEach, expect, test, vi } from "vitest";
import type { BatchJob, BatchQueue, BatchState } from "../../stores/batch";
import { StateHolder } from "../../stores/state";
import { batch_job } from "../../testing/batch_backend";
import { IDLE_TRANSCRIPTION, type TranscriptionState } from "../../stores/transcriber";
import { useBatchAnnouncements } from "../batch/batch_announcements";
import { useTranscriptionAnnouncements } from "../editor/transcription_announcements";
import { LiveRegion, announce } from "./announcer";

afterEach(() => vi.useRealTimers());

const region = () => screen.getByRole("status");

// Messages further apart than the live region joins them.
function apart() {
  vi.advanceTimersByTime(1000);
}

test("one polite region; messages close together are read as one, later ones replace them", () => {
  vi.useFakeTimers({ toFake: ["performance"] });
  render(<LiveRegion />);
  expect(region()).toHaveAttribute("aria-live", "polite");
  act(() => {
    announce("a.mp4: Done.");
    announce("b.mp4: Reading…");
  });
  expect(region()).toHaveTextContent("a.mp4: Done. b.mp4: Reading…");
  apart();
  act(() => announce("Batch finished: 1 done · 2 total."));
  expect(region()).toHaveTextContent(/^Batch finished: 1 done · 2 total\.$/);
});

function Transcription({ t }: { t: TranscriptionState }) {
  useTranscriptionAnnouncements(t);
  return <LiveRegion />;
}

const w = (text: string) => ({ text, start: 0, end: 1 });

test.each([
  { stage: "decoding", then: "Preparing your video…" },
  { stage: "loading", then: "Loading the captions engine…" },
  { stage: "transcribing", then: "Adding captions…" },
  { stage: "done", words: [w("Hello"), w("there.")], then: "Transcription finished: 2 words." },
  { stage: "done", words: [], then: "Transcription finished: no speech was detected." },
  { stage: "cancelled", then: "Transcription cancelled." },
  {
    stage: "error",
    error: "This video has no audio track.",
    then: "Transcription failed: This video has no audio track.",
  },
] as const)("a transcription that turns $stage is heard as “$then”, once", ({ then, ...change }) => {
  vi.useFakeTimers({ toFake: ["performance"] });
  const view = render(<Transcription t={IDLE_TRANSCRIPTION} />);
  const t = { ...IDLE_TRANSCRIPTION, words: null, ...change } as TranscriptionState;
  view.rerender(<Transcription t={t} />);
  expect(region()).toHaveTextContent(then);
  apart();
  act(() => announce(""));
  // The same stage again, with new progress, says nothing more.
  view.rerender(<Transcription t={{ ...t, progress: 0.5 }} />);
  expect(region().textContent).toBe("");
});

class FakeQueue extends StateHolder<BatchState> {
  set(jobs: BatchJob[], running: boolean) {
    const n = (s: string) => jobs.filter((j) => j.status === s).length;
    this.setState({
      jobs,
      running,
      counts: { total: jobs.length, queued: n("queued"), done: n("done"), failed: n("failed"), skipped: n("skipped") },
    });
  }
}

function Batch({ queue }: { queue: BatchQueue }) {
  useBatchAnnouncements(queue);
  return <LiveRegion />;
}

const job = batch_job;

test("the batch run is heard: its start, each row's new status with its words or error, and its end", () => {
  vi.useFakeTimers({ toFake: ["performance"] });
  const fake = new FakeQueue({
    jobs: [],
    running: false,
    counts: { total: 0, queued: 0, done: 0, failed: 0, skipped: 0 },
  });
  render(<Batch queue={fake as unknown as BatchQueue} />);
  const steps: [BatchJob[], boolean, string][] = [
    // Added rows are seen, not told.
    [[job("a.mp4", "queued"), job("b.mp4", "queued")], false, ""],
    [[job("a.mp4", "reading"), job("b.mp4", "queued")], true, "Batch started. a.mp4: Reading…."],
    [[job("a.mp4", "transcribing", { progress: 0.5 }), job("b.mp4", "queued")], true, "a.mp4: Transcribing…."],
    [
      [job("a.mp4", "done", { wordCount: 12 }), job("b.mp4", "reading")],
      true,
      "a.mp4: Done, 12 words. b.mp4: Reading….",
    ],
    [
      [job("a.mp4", "done", { wordCount: 12 }), job("b.mp4", "failed", { error: "Error: no canvas" })],
      false,
      "b.mp4: Failed — Error: no canvas. Batch finished: 1 done, 1 failed · 2 total.",
    ],
  ];
  for (const [jobs, running, then] of steps) {
    act(() => fake.set(jobs, running));
    expect(region().textContent).toBe(then);
    apart();
    act(() => announce(""));
  }
});
