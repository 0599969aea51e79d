import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { BUILTIN_PRESETS, DEFAULT_CAPTION_STYLE } from "../../captions/style";
import { PresetsStore } from "../../stores/presets";
import { install_fake_backend } from "../../testing/fake_backend";
import { fake_key_value } from "../../testing/fake_key_value";
import { PresetsPanel } from "./PresetsPanel";

const current = { ...DEFAULT_CAPTION_STYLE, accentColor: "#7c5cff", fontSizePx: 120 };
let kv: ReturnType<typeof fake_key_value>;

beforeEach(() => {
  kv = fake_key_value();
  install_fake_backend(kv.handlers);
});

async function setup(saved: { name: string; style: typeof current }[] = []) {
  if (saved.length > 0) kv.files.set("style-presets.json", { presets: saved });
  const store = new PresetsStore();
  await vi.waitFor(() => expect(store.loaded).toBe(true));
  const onApply = vi.fn();
  render(<PresetsPanel presets={store} style={current} onApply={onApply} />);
  return { store, onApply, user: userEvent.setup() };
}

const chips = () =>
  [...document.querySelectorAll(".ps-chip")].map((c) => within(c as HTMLElement).getAllByRole("button")[0].textContent);
const stored = () =>
  (kv.files.get("style-presets.json")?.presets as { name: string }[] | undefined)?.map((p) => p.name);

describe("PresetsPanel", () => {
  it("says once that an unreadable presets file was kept aside, and where", async () => {
    const keptAs = "/home/u/.local/share/com.quillet.desktop/style-presets.json.unreadable-20261217-101500";
    install_fake_backend({ ...kv.handlers, set_aside_files: () => [{ file: "style-presets.json", keptAs }] });
    const { user } = await setup();
    const note = screen.getByRole("status");
    expect(note).toHaveTextContent(
      `Your saved presets could not be read, so a new presets file was started. The old file was kept as ${keptAs}`,
    );
    await user.click(within(note).getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("status")).toBeNull();
    // Another editor's panel does not say it again.
    const later = new PresetsStore();
    await vi.waitFor(() => expect(later.loaded).toBe(true));
    expect(later.getState().setAside).toEqual([]);
  });

  it("shows a chip per preset; only the user's have a delete button", async () => {
    const { onApply, user } = await setup([{ name: "Night", style: { ...current, accentColor: "#4ade80" } }]);
    expect(screen.getByText("Presets")).toHaveClass("panel-title");
    expect(chips()).toEqual([...BUILTIN_PRESETS.map((p) => p.name), "Night"]);
    const remove = screen.getAllByRole("button", { name: /^Delete the / });
    expect(remove).toHaveLength(1);
    expect(remove[0]).toHaveAccessibleName("Delete the Night preset");
    expect(remove[0]).toHaveAttribute("title", "Delete preset");
    expect(remove[0]).toHaveTextContent("×");
    await user.click(screen.getByRole("button", { name: "Neon" }));
    expect(onApply).toHaveBeenLastCalledWith(BUILTIN_PRESETS[1].style);
    const night = screen.getByRole("button", { name: "Night" });
    expect(night.querySelector(".ps-swatch")).toHaveStyle({ background: "#4ade80" });
  });

  it("saves the current style under the typed name with the Save button", async () => {
    const { store, user } = await setup();
    await user.click(screen.getByRole("button", { name: "Save current style as a preset" }));
    const name = screen.getByPlaceholderText("Preset name");
    expect(name).toHaveFocus();
    const save = screen.getByRole("button", { name: "Save" });
    expect(save).toBeDisabled();
    await user.type(name, "   ");
    expect(save).toBeDisabled();
    await user.type(name, "Night ");
    await user.click(save);
    await waitFor(() => expect(screen.queryByPlaceholderText("Preset name")).toBeNull());
    expect(chips()).toContain("Night");
    expect(store.custom).toEqual([{ name: "Night", style: current }]);
    expect(stored()).toEqual(["Night"]);
    await user.click(screen.getByRole("button", { name: "Save current style as a preset" }));
    expect(screen.getByPlaceholderText("Preset name")).toHaveValue("");
  });

  it("saves with Enter; Enter with an empty name only closes the form", async () => {
    const { user } = await setup();
    await user.click(screen.getByRole("button", { name: "Save current style as a preset" }));
    await user.keyboard("{Enter}");
    expect(screen.queryByPlaceholderText("Preset name")).toBeNull();
    expect(stored()).toBeUndefined();
    await user.click(screen.getByRole("button", { name: "Save current style as a preset" }));
    await user.keyboard("beta{Enter}");
    await waitFor(() => expect(stored()).toEqual(["beta"]));
    expect(screen.queryByPlaceholderText("Preset name")).toBeNull();
  });

  it("Escape closes and clears; Cancel closes and keeps the typed name", async () => {
    const { user } = await setup();
    const open = () => user.click(screen.getByRole("button", { name: "Save current style as a preset" }));
    await open();
    await user.keyboard("Draft");
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByPlaceholderText("Preset name")).toBeNull();
    expect(screen.getByRole("button", { name: "Save current style as a preset" })).toHaveFocus();
    await open();
    expect(screen.getByRole("textbox", { name: "Preset name" })).toHaveValue("Draft");
    await user.keyboard("{Escape}");
    expect(screen.queryByPlaceholderText("Preset name")).toBeNull();
    expect(screen.getByRole("button", { name: "Save current style as a preset" })).toHaveFocus();
    await open();
    expect(screen.getByPlaceholderText("Preset name")).toHaveValue("");
    expect(stored()).toBeUndefined();
  });

  it("lists saved names in locale order after the built-ins, and a user Classic cannot be deleted", async () => {
    const { user } = await setup();
    for (const name of ["zeta", "Alpha", "beta", "Classic"]) {
      await user.click(screen.getByRole("button", { name: "Save current style as a preset" }));
      await user.keyboard(`${name}{Enter}`);
      await waitFor(() => expect(screen.queryByPlaceholderText("Preset name")).toBeNull());
    }
    expect(chips()).toEqual([...BUILTIN_PRESETS.map((p) => p.name), "Alpha", "beta", "Classic", "zeta"]);
    expect(screen.getAllByRole("button", { name: "Classic" })).toHaveLength(2);
    expect(screen.queryByRole("button", { name: "Delete the Classic preset" })).toBeNull();
    expect(stored()).toEqual(["Alpha", "beta", "Classic", "zeta"]);
  });

  it("deletes a user preset from the list and the file", async () => {
    const { user } = await setup([
      { name: "A", style: current },
      { name: "B", style: current },
    ]);
    await user.click(screen.getByRole("button", { name: "Delete the A preset" }));
    await waitFor(() => expect(stored()).toEqual(["B"]));
    expect(chips()).toEqual([...BUILTIN_PRESETS.map((p) => p.name), "B"]);
  });

  it("after a failed save shows the preset and keeps the form open with the name", async () => {
    const { user } = await setup();
    kv.fail.save = true;
    await user.click(screen.getByRole("button", { name: "Save current style as a preset" }));
    await user.keyboard("Night{Enter}");
    await waitFor(() => expect(chips()).toContain("Night"));
    expect(screen.getByPlaceholderText("Preset name")).toHaveValue("Night");
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
