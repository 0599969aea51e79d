import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BUILTIN_PRESETS, type CaptionPreset, type CaptionStyle, DEFAULT_CAPTION_STYLE } from "../../captions/style";
import { set_transport } from "../../ipc";
import { type BatchJobStatus, BatchQueue } from "../../stores/batch";
import { ModelsStore } from "../../stores/models";
import { StateHolder } from "../../stores/state";
import { batch_backend, batch_job } from "../../testing/batch_backend";
import { install_fake_canvas } from "../../testing/fake_canvas";
import { catalogue } from "../../testing/models";
import { BatchJobRow } from "./BatchJobRow";
import { BatchView } from "./BatchView";

const NEON = BUILTIN_PRESETS.find((p) => p.name === "Neon")!;
const MINE: CaptionPreset = { name: "Mine", style: { ...DEFAULT_CAPTION_STYLE, accentColor: "#123456" } };
const MY_NEON: CaptionPreset = { name: "Neon", style: { ...DEFAULT_CAPTION_STYLE, accentColor: "#654321" } };

function setup({ downloaded = ["base", "small"] } = {}) {
  const dialogs: unknown[] = [];
  const be = batch_backend({
    list_models: () => catalogue(Object.fromEntries(downloaded.map((id) => [id, { downloaded: true }]))),
    models_disk_usage: () => 0,
    "shell:dialog.open": ({ args }) => {
      dialogs.push(args);
      return ["/v/one.mp4", "/w/two.mkv"];
    },
    "shell:opener.reveal_item_in_dir": () => null,
  });
  const queue = new BatchQueue();
  const models = new ModelsStore();
  const presets = new StateHolder<{ presets: readonly CaptionPreset[] }>({
    presets: [...BUILTIN_PRESETS, MINE, MY_NEON],
  });
  const seen: { modelId?: string; language?: string | null; style?: CaptionStyle; preset?: string } = {};
  // The app's part: it keeps the queue's settings and hands them down with their setters.
  function Shell() {
    const [modelId, setModelId] = useState("base");
    const [language, setLanguage] = useState<string | null>(null);
    const [style, setStyle] = useState<CaptionStyle>(BUILTIN_PRESETS[0].style);
    const [presetKey, setPresetKey] = useState("builtin:Classic");
    Object.assign(seen, { modelId, language, style, preset: presetKey });
    return (
      <BatchView
        queue={queue}
        models={models}
        presets={presets}
        modelId={modelId}
        onModelId={setModelId}
        language={language}
        onLanguage={setLanguage}
        style={style}
        onStyle={setStyle}
        presetKey={presetKey}
        onPresetKey={setPresetKey}
        onBack={onBack}
      />
    );
  }
  const onBack = vi.fn();
  render(<Shell />);
  return { be, queue, seen, dialogs, onBack };
}

const row = (name: string) => screen.getByText(name, { selector: ".dt-job-name" }).closest("li")!;

beforeEach(() => install_fake_canvas());
afterEach(() => {
  vi.unstubAllGlobals();
  set_transport(null);
});

describe("BatchView", () => {
  it("shows the empty queue with its hint, and goes back", async () => {
    const { onBack } = setup();
    expect(screen.getByRole("heading", { name: "Batch" })).toBeInTheDocument();
    expect(screen.getByText("name-captioned.mp4", { selector: "code" })).toBeInTheDocument();
    expect(
      screen.getByText(
        /Queue up several videos and leave them to caption\. Each one is exported next to its source as/,
      ),
    ).toBeInTheDocument();
    expect(screen.getByText("No videos queued yet. Add some, or drop them on this window.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Start (0)" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Clear finished" })).toBeDisabled();
    expect(document.querySelector(".dt-batch-count")).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "‹ Back" }));
    expect(onBack).toHaveBeenCalledOnce();
  });

  it("sets the model, language and caption style for the whole queue", async () => {
    const { seen } = setup();
    const model = await screen.findByRole("combobox", { name: "Model" });
    await waitFor(() =>
      expect(
        within(model)
          .getAllByRole("option")
          .map((o) => o.textContent),
      ).toEqual(["Base", "Small"]),
    );
    await userEvent.selectOptions(model, "small");
    expect(seen.modelId).toBe("small");

    const language = screen.getByRole("combobox", { name: "Language" });
    expect(within(language).getAllByRole("option")[0]).toHaveTextContent("Detect automatically");
    await userEvent.selectOptions(language, "fr");
    expect(seen.language).toBe("fr");
    await userEvent.selectOptions(language, "");
    expect(seen.language).toBeNull();

    const style = screen.getByRole("combobox", { name: "Caption style" });
    expect(
      within(style)
        .getAllByRole("option")
        .map((o) => o.textContent),
    ).toEqual([...BUILTIN_PRESETS.map((p) => p.name), "Mine", "Neon"]);
    // The user's own "Neon" is a preset apart from the built-in one of that name.
    for (const [key, preset] of [
      ["builtin:Neon", NEON],
      ["mine:Mine", MINE],
      ["mine:Neon", MY_NEON],
      ["builtin:Neon", NEON],
    ] as const) {
      await userEvent.selectOptions(style, key);
      expect(seen.preset).toBe(key);
      expect(style).toHaveValue(key);
      expect(seen.style).toEqual(preset.style);
      expect(screen.getByTestId("batch-swatch")).toHaveStyle({ background: preset.style.accentColor });
    }
  });

  it("adds the videos picked in the dialog and starts only with a downloaded model", async () => {
    for (const downloaded of [[], ["base"]]) {
      const { dialogs } = setup({ downloaded });
      await userEvent.click(screen.getByRole("button", { name: "Add videos…" }));
      expect(dialogs).toEqual([
        {
          multiple: true,
          directory: false,
          filters: [
            { name: "Video", extensions: ["mp4", "mov", "m4v", "webm", "mkv", "avi", "mpg", "mpeg", "wmv", "flv"] },
          ],
        },
      ]);
      expect(screen.getAllByRole("listitem").map((li) => li.querySelector(".dt-job-name")!.textContent)).toEqual([
        "one.mp4",
        "two.mkv",
      ]);
      expect(row("one.mp4").querySelector(".dt-job-name")).toHaveAttribute("title", "/v/one.mp4");
      const start = screen.getByRole("button", { name: "Start (2)" });
      if (downloaded.length === 0) {
        // The models store answers after the first render; Start must stay off all the same.
        await act(() => new Promise((r) => setTimeout(r, 20)));
        expect(start).toBeDisabled();
      } else {
        await waitFor(() => expect(start).toBeEnabled());
      }
      document.body.innerHTML = "";
      set_transport(null);
    }
  });

  it("while running: Stop in place of Start, the settings and Add disabled; Stop leaves the rest waiting", async () => {
    const { be, queue } = setup();
    act(() => queue.add(["/v/a.mp4", "/v/b.mp4"]));
    const push = be.hold("push export-0");
    const start = screen.getByRole("button", { name: "Start (2)" });
    await waitFor(() => expect(start).toBeEnabled());
    await userEvent.click(start);
    await waitFor(() => expect(within(row("a.mp4")).getByText("Exporting…")).toBeInTheDocument());
    for (const name of ["Model", "Language", "Caption style"])
      expect(screen.getByRole("combobox", { name })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Add videos…" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Clear finished" })).toBeDisabled();
    expect(be.of("transcribe")[0].args).toMatchObject({ modelId: "base", language: null });

    // The active row has its bar and Cancel, but no remove cross; the waiting one has both.
    expect(within(row("a.mp4")).getByRole("progressbar")).toBeInTheDocument();
    expect(within(row("a.mp4")).getByRole("button", { name: "Cancel a.mp4" })).toBeInTheDocument();
    expect(within(row("a.mp4")).queryByRole("button", { name: "Remove a.mp4" })).toBeNull();
    expect(within(row("b.mp4")).getByRole("button", { name: "Cancel b.mp4" })).toBeInTheDocument();
    expect(within(row("b.mp4")).getByRole("button", { name: "Remove b.mp4" })).toBeInTheDocument();

    await userEvent.click(screen.getByRole("button", { name: "Stop" }));
    push.resolve(undefined);
    await screen.findByRole("button", { name: "Start (1)" });
    expect(row("a.mp4")).toHaveClass("dt-job", "status-cancelled");
    expect(within(row("b.mp4")).getByText("Waiting")).toBeInTheDocument();
  });

  it("shows each finished row's outcome, the count line, Reveal, remove and clear", async () => {
    const { be, queue } = setup();
    be.media["/v/bad.mp4"] = "File not found: /v/bad.mp4";
    act(() => queue.add(["/v/a.mp4", "/v/b.mp4", "/v/bad.mp4", "/v/later.mp4"]));
    act(() => queue.cancelJob(queue.getState().jobs[3].id));
    await waitFor(() => expect(screen.getByRole("button", { name: "Start (3)" })).toBeEnabled());
    await userEvent.click(screen.getByRole("button", { name: "Start (3)" }));
    await screen.findByRole("button", { name: "Start (0)" });

    expect(row("a.mp4")).toHaveClass("status-done");
    expect(within(row("a.mp4")).getByText("Done · 2 words")).toBeInTheDocument();
    expect(row("bad.mp4")).toHaveClass("status-failed");
    // The editor's failure text in full, the machine's words behind a details line; no tooltip.
    const bad = within(row("bad.mp4"));
    const text = bad.getByText("“bad.mp4” is no longer there: it may have been moved or deleted.");
    expect(text.closest(".dt-job-error")).not.toHaveAttribute("title");
    expect(bad.getByText("Details").tagName).toBe("SUMMARY");
    await userEvent.click(bad.getByText("Details"));
    expect(bad.getByText("File not found: /v/bad.mp4")).toBeVisible();
    expect(within(row("later.mp4")).getByText("Cancelled")).toBeInTheDocument();
    expect(within(row("later.mp4")).queryByRole("button", { name: /^Cancel/ })).toBeNull();
    expect(screen.getByText("2 done, 1 failed · 4 total")).toBeInTheDocument();

    const reveal = within(row("a.mp4")).getByRole("button", { name: "Reveal a.mp4" });
    expect(reveal).toHaveAttribute("title", "Show the exported file in its folder");
    expect(within(row("bad.mp4")).queryByRole("button", { name: /^Reveal/ })).toBeNull();
    await userEvent.click(reveal);
    expect(be.of("shell:opener.reveal_item_in_dir").map((c) => c.args.path)).toEqual(["/v/a-captioned.mp4"]);

    await userEvent.click(within(row("b.mp4")).getByRole("button", { name: "Remove b.mp4" }));
    expect(screen.getByText("1 done, 1 failed · 3 total")).toBeInTheDocument();
    act(() => queue.add(["/v/new.mp4"]));
    await userEvent.click(screen.getByRole("button", { name: "Clear finished" }));
    expect(screen.getAllByRole("listitem").map((li) => li.querySelector(".dt-job-name")!.textContent)).toEqual([
      "new.mp4",
    ]);
    expect(screen.getByText("0 done · 1 total")).toBeInTheDocument();
  });
});

// A row cancelled while it is read is never transcribed; one cancelled while transcribed
// stops at its own run and shows cancelled once the back end answers.
test.each([
  { shown: "Reading…", hold: "probe /v/a.mp4", shownAtOnce: "Cancelled", transcribed: ["/v/b.mp4"] },
  {
    shown: "Transcribing…",
    hold: "transcribe /v/a.mp4",
    shownAtOnce: "Transcribing…",
    transcribed: ["/v/a.mp4", "/v/b.mp4"],
  },
])("Cancel on a row showing $shown: the row reads Cancelled and the next one is done", async (c) => {
  const { be, queue } = setup();
  act(() => queue.add(["/v/a.mp4", "/v/b.mp4"]));
  const held = be.hold(c.hold);
  const start = screen.getByRole("button", { name: "Start (2)" });
  await waitFor(() => expect(start).toBeEnabled());
  await userEvent.click(start);
  await waitFor(() => expect(within(row("a.mp4")).getByText(c.shown)).toBeInTheDocument());
  await userEvent.click(within(row("a.mp4")).getByRole("button", { name: "Cancel a.mp4" }));
  expect(within(row("a.mp4")).getByText(c.shownAtOnce)).toBeInTheDocument();
  // The back end's answer to a transcription its cancel reached.
  be.words["/v/a.mp4"] = "Cancelled";
  held.resolve(undefined);
  await waitFor(() => expect(within(row("b.mp4")).getByText("Done · 2 words")).toBeInTheDocument());
  expect(within(row("a.mp4")).getByText("Cancelled")).toBeInTheDocument();
  expect(within(row("a.mp4")).queryByRole("button", { name: "Cancel a.mp4" })).toBeNull();
  expect(screen.getByText("1 done · 2 total")).toBeInTheDocument();
  expect(be.of("transcribe").map((x) => x.args.path)).toEqual(c.transcribed);
  expect(be.of("export_start").map((x) => (x.args.request as { sourcePath: string }).sourcePath)).toEqual(["/v/b.mp4"]);
  // The cancel names the row's own run, never another transcription's.
  const runs = c.shown === "Transcribing…" ? [{ runId: be.of("transcribe")[0].args.runId }] : [];
  expect(be.of("cancel_transcription").map((x) => x.args)).toEqual(runs);
});

test.each<[BatchJobStatus, string]>([
  ["queued", "Waiting"],
  ["reading", "Reading…"],
  ["transcribing", "Transcribing…"],
  ["exporting", "Exporting…"],
  ["done", "Done"],
  ["failed", "Failed"],
  ["cancelled", "Cancelled"],
  ["skipped", "Skipped"],
])("a %s row reads %s", (status, label) => {
  const job = batch_job("a.mp4", status);
  const { container } = render(<BatchJobRow job={job} queue={new BatchQueue()} />);
  expect(container.querySelector(".dt-job-status")).toHaveTextContent(new RegExp(`^${label}$`));
});
