import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { createRef } from "react";
import { describe, expect, it } from "vitest";
import { DEFAULT_CAPTION_STYLE } from "../../captions/style";
import type { CaptionPhrase } from "../../captions/timing";
import { CaptionPlayer, type PlayerHandle } from "./CaptionPlayer";

const phrases: CaptionPhrase[] = [
  {
    words: [
      { text: "hello", start: 1, end: 1.5 },
      { text: "world", start: 1.5, end: 2 },
    ],
    startMs: 1000,
    endMs: 2000,
  },
];

function shown_frame(): number {
  return Number((screen.getByRole("slider", { name: "Seek" }) as HTMLInputElement).value);
}

describe("CaptionPlayer", () => {
  it("runs at 30 frames a second for the composition's length, with its controls", () => {
    render(<CaptionPlayer videoSrc="" phrases={phrases} style={DEFAULT_CAPTION_STYLE} videoDurationSec={10} />);
    const seek = screen.getByRole("slider", { name: "Seek" });
    // The video's 10 s outlast the captions; with the 250 ms tail, 10.25 s at 30 frames a second.
    expect(seek).toHaveAttribute("max", "307");
    expect(screen.getByRole("button", { name: "Play" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Mute" })).toBeInTheDocument();
    expect(screen.getByText("0:00 / 0:10")).toBeInTheDocument();
  });

  it("is seeked through its handle and reports the frame", async () => {
    const ref = createRef<PlayerHandle>();
    render(
      <CaptionPlayer ref={ref} videoSrc="" phrases={phrases} style={DEFAULT_CAPTION_STYLE} videoDurationSec={10} />,
    );
    const updates: number[] = [];
    ref.current!.addEventListener("frameupdate", (e) => updates.push(e.detail.frame));
    act(() => ref.current!.seekTo(45));
    expect(updates).toEqual([45]);
    expect(ref.current!.getCurrentFrame()).toBe(45);
    expect(shown_frame()).toBe(45);
    expect(screen.getByText("HELLO")).toBeInTheDocument();
  });

  it("plays and pauses from its controls, and a new style shows without restarting", async () => {
    const user = userEvent.setup();
    const ref = createRef<PlayerHandle>();
    const { rerender } = render(
      <CaptionPlayer ref={ref} videoSrc="" phrases={phrases} style={DEFAULT_CAPTION_STYLE} />,
    );
    act(() => ref.current!.seekTo(40));
    await user.click(screen.getByRole("button", { name: "Play" }));
    expect(ref.current!.isPlaying()).toBe(true);
    rerender(
      <CaptionPlayer ref={ref} videoSrc="" phrases={phrases} style={{ ...DEFAULT_CAPTION_STYLE, uppercase: false }} />,
    );
    expect(ref.current!.isPlaying()).toBe(true);
    await user.click(screen.getByRole("button", { name: "Pause" }));
    expect(ref.current!.isPlaying()).toBe(false);
    expect(screen.getByText("hello")).toBeInTheDocument();
  });

  it("keeps its frame inside a composition made shorter by new phrases", () => {
    const ref = createRef<PlayerHandle>();
    const { rerender } = render(
      <CaptionPlayer ref={ref} videoSrc="" phrases={phrases} style={DEFAULT_CAPTION_STYLE} videoDurationSec={10} />,
    );
    act(() => ref.current!.seekTo(200));
    rerender(<CaptionPlayer ref={ref} videoSrc="" phrases={[]} style={DEFAULT_CAPTION_STYLE} />);
    expect(ref.current!.getCurrentFrame()).toBe(7);
    expect(shown_frame()).toBe(7);
  });
});
