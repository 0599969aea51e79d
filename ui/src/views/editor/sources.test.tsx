import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { PreviewState } from "../../stores/preview_loader";
import { IDLE_TRANSCRIPTION, type TranscriptionState } from "../../stores/transcriber";
import { PreviewNote } from "./PreviewNote";
import { TranscriptLoading } from "./TranscriptLoading";
import { TranscriptionStatus } from "./TranscriptionStatus";

const idle = IDLE_TRANSCRIPTION;

function fill(container: HTMLElement): string {
  return (container.querySelector(".progress-fill") as HTMLElement).style.width;
}

describe("PreviewNote", () => {
  test.each<[string, PreviewState, string, string, string, string]>([
    [
      "a Matroska file being re-encoded",
      { status: "preparing", progress: 0.426, transcoding: true },
      "matroska,webm",
      "Converting for preview…",
      "Repackaging this .mkv so it can play here. The video itself is untouched.",
      "43%",
    ],
    [
      "an MP4 being repackaged",
      { status: "preparing", progress: null, transcoding: false },
      "mov,mp4,m4a,3gp,3g2,mj2",
      "Preparing preview…",
      "Getting this video into a format the preview can play.",
      "0%",
    ],
    [
      "no path yet",
      { status: "idle" },
      "",
      "Preparing preview…",
      "Getting this video into a format the preview can play.",
      "0%",
    ],
  ])("%s", (_, preview, formatName, title, line, width) => {
    const { container } = render(<PreviewNote preview={preview} formatName={formatName} />);
    expect(screen.getByText(title)).toHaveClass("dt-preview-title");
    expect(screen.getByText(line)).toHaveClass("dt-preview-body");
    expect(fill(container)).toBe(width);
    expect(container.querySelector(".tx-spinner")).toHaveAttribute("aria-hidden", "true");
  });

  test("a preview that failed says why and that the rest still works", () => {
    const { container } = render(
      <PreviewNote preview={{ status: "error", message: "Unsupported codec" }} formatName="avi" />,
    );
    const texts = [...container.querySelectorAll(".dt-preview-note > *")].map((e) => e.textContent);
    expect(texts).toEqual([
      "This video can't be previewed",
      "Unsupported codec",
      "Captions and export still work — only the preview needs a format this computer's video engine can play.",
    ]);
  });
});

describe("TranscriptLoading", () => {
  test.each<[TranscriptionState["stage"], number | null, string, string]>([
    ["decoding", 0.125, "Preparing your video…", "13%"],
    ["loading", 0, "Loading the captions engine…", "0%"],
    ["transcribing", null, "Adding captions…", "0%"],
  ])("%s at %s", (stage, progress, label, pct) => {
    const { container } = render(<TranscriptLoading transcriber={{ ...idle, stage, progress }} />);
    expect(container.querySelector(".tx-loading-label")).toHaveTextContent(label);
    expect(container.querySelector(".tx-loading-pct")).toHaveTextContent(pct);
    expect(fill(container)).toBe(pct);
    expect(screen.getByText("Listening for words…")).toHaveClass("tx-stream", "tx-stream-empty");
  });

  test("the partial text streams with a caret after it", () => {
    const { container } = render(
      <TranscriptLoading transcriber={{ ...idle, stage: "transcribing", partialText: "Hello world" }} />,
    );
    const stream = container.querySelector(".tx-stream")!;
    expect(stream).not.toHaveClass("tx-stream-empty");
    expect(stream).toHaveTextContent("Hello world");
    expect(stream.lastElementChild).toHaveClass("tx-caret");
  });
});

describe("TranscriptionStatus", () => {
  // A failure shows in the transcript's place instead.
  test.each<TranscriptionState["stage"]>(["idle", "done", "cancelled", "error"])("shows nothing when %s", (stage) => {
    const { container } = render(<TranscriptionStatus transcriber={{ ...idle, stage }} onCancel={() => {}} />);
    expect(container).toBeEmptyDOMElement();
  });

  test("progress with its label and a working cancel", async () => {
    const onCancel = vi.fn();
    const { container, rerender } = render(
      <TranscriptionStatus transcriber={{ ...idle, stage: "transcribing", progress: 0.505 }} onCancel={onCancel} />,
    );
    expect(container.querySelector(".progress-row")).toHaveTextContent(/^Adding captions…51%Cancel$/);
    expect(fill(container)).toBe("51%");
    expect(screen.getByRole("progressbar", { name: "Transcription progress" })).toHaveAttribute("aria-valuenow", "51");
    await userEvent.click(screen.getByRole("button", { name: "Cancel transcription" }));
    expect(onCancel).toHaveBeenCalledOnce();
    rerender(<TranscriptionStatus transcriber={{ ...idle, stage: "decoding", progress: null }} onCancel={onCancel} />);
    expect(container.querySelector(".progress-row")).toHaveTextContent(/^Preparing your video…0%Cancel$/);
  });
});
