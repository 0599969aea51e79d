import { fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { type CaptionStyle, DEFAULT_CAPTION_STYLE } from "../../captions/style";
import { StylePanel } from "./StylePanel";

// The panel as the editor hosts it: every change merged into the style it shows.
function Host(props: { initial?: Partial<CaptionStyle>; onChange?: (c: Partial<CaptionStyle>) => void }) {
  const [style, setStyle] = useState<CaptionStyle>({ ...DEFAULT_CAPTION_STYLE, ...props.initial });
  return (
    <StylePanel
      style={style}
      onChange={(change) => {
        props.onChange?.(change);
        setStyle((s) => ({ ...s, ...change }));
      }}
    />
  );
}

function setup(initial?: Partial<CaptionStyle>) {
  const onChange = vi.fn();
  render(<Host initial={initial} onChange={onChange} />);
  return onChange;
}

const swatch = (c: string) => screen.getByRole("button", { name: `accent ${c}` });

describe("StylePanel", () => {
  it("shows every row with its live label and range", () => {
    setup();
    expect(screen.getByText("Style")).toHaveClass("panel-title");
    const ranges: [string, number, number, number, number][] = [
      ["Weight — 900", 100, 950, 50, 900],
      ["Size — 96px", 48, 160, 2, 96],
      ["Outline — 10px", 0, 24, 1, 10],
      ["Letter spacing — 0.00em", -0.05, 0.4, 0.01, 0],
      ["Word spacing — 0.28em", 0, 1, 0.02, 0.28],
    ];
    for (const [label, min, max, step, value] of ranges) {
      const input = screen.getByLabelText(label);
      expect([input.getAttribute("min"), input.getAttribute("max"), input.getAttribute("step")].map(Number)).toEqual([
        min,
        max,
        step,
      ]);
      expect(Number((input as HTMLInputElement).value)).toBe(value);
    }
    expect(screen.getByLabelText("Accent color")).toHaveValue("#ffe14d");
    expect(screen.getByLabelText("Base (unsung) color")).toHaveValue("#ffffff");
    expect(screen.getByLabelText("Outline color")).toHaveValue("#000000");
    const font = screen.getByLabelText("Font");
    expect(
      within(font)
        .getAllByRole("option")
        .map((o) => o.textContent),
    ).toEqual([
      "Anton",
      "Bebas Neue",
      "Archivo Black",
      "Oswald",
      "Montserrat",
      "Inter",
      "Impact",
      "Arial Black",
      "Georgia (serif)",
    ]);
    expect(screen.getByLabelText("Emphasis words (comma-separated, get an extra pop)")).toHaveAttribute(
      "placeholder",
      "e.g. never, best, free",
    );
    expect(screen.getAllByRole("button", { name: /^accent / }).map((b) => b.getAttribute("aria-label"))).toEqual(
      ["#ffe14d", "#ff3d81", "#22d3ee", "#7c5cff", "#4ade80", "#ffffff"].map((c) => `accent ${c}`),
    );
    expect(
      within(screen.getByRole("group", { name: "Position" }))
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toEqual(["top", "center", "bottom", "custom"]);
    expect(screen.getByRole("button", { name: "bottom" })).toHaveClass("active");
    expect(screen.getByText("Word pop (zoom current word)").closest(".toggles")).not.toBeNull();
  });

  it("writes the one setting each control changes, ranges as numbers and colours in lower case", () => {
    const onChange = setup();
    const edits: [() => void, Partial<CaptionStyle>][] = [
      [
        () => fireEvent.change(screen.getByLabelText("Weight — 900"), { target: { value: "650" } }),
        { fontWeight: 650 },
      ],
      [() => fireEvent.change(screen.getByLabelText("Size — 96px"), { target: { value: "120" } }), { fontSizePx: 120 }],
      [() => fireEvent.change(screen.getByLabelText("Outline — 10px"), { target: { value: "0" } }), { strokeWidth: 0 }],
      [
        () => fireEvent.change(screen.getByLabelText("Letter spacing — 0.00em"), { target: { value: "0.12" } }),
        { letterSpacingEm: 0.12 },
      ],
      [
        () => fireEvent.change(screen.getByLabelText("Word spacing — 0.28em"), { target: { value: "0.5" } }),
        { wordSpacingEm: 0.5 },
      ],
      [
        () => fireEvent.change(screen.getByLabelText("Base (unsung) color"), { target: { value: "#C9C9C9" } }),
        { baseColor: "#c9c9c9" },
      ],
      [
        () => fireEvent.change(screen.getByLabelText("Outline color"), { target: { value: "#1A2B3C" } }),
        { strokeColor: "#1a2b3c" },
      ],
      [
        () =>
          fireEvent.change(screen.getByLabelText("Font"), { target: { value: '"Bebas Neue", Impact, sans-serif' } }),
        { fontFamily: '"Bebas Neue", Impact, sans-serif' },
      ],
      [() => fireEvent.click(swatch("#7c5cff")), { accentColor: "#7c5cff" }],
      [() => fireEvent.click(screen.getByRole("button", { name: "top" })), { position: "top" }],
      [() => fireEvent.click(screen.getByLabelText("Word pop (zoom current word)")), { wordPop: false }],
      [() => fireEvent.click(screen.getByLabelText("UPPERCASE")), { uppercase: false }],
      [() => fireEvent.click(screen.getByLabelText("Progress bar")), { showProgressBar: false }],
      [() => fireEvent.click(screen.getByLabelText("Vignette")), { showVignette: false }],
    ];
    for (const [edit, change] of edits) {
      onChange.mockClear();
      edit();
      expect(onChange.mock.calls).toEqual([[change]]);
    }
    expect(screen.getByText("Weight — 650")).toBeInTheDocument();
    expect(screen.getByText("Letter spacing — 0.12em")).toBeInTheDocument();
    expect(screen.getByText("Word spacing — 0.50em")).toBeInTheDocument();
    expect(screen.getByText("Outline — 0px")).toBeInTheDocument();
  });

  it("ends the letter-spacing label in -0.05em at the lowest setting", () => {
    setup({ letterSpacingEm: -0.05 });
    expect(screen.getByText("Letter spacing — -0.05em")).toBeInTheDocument();
  });

  it("shows the custom rows only while the position is custom, keeping their settings", () => {
    const onChange = setup({ customYPct: 30, align: "right" });
    expect(screen.queryByText(/^Vertical position/)).toBeNull();
    expect(screen.queryByRole("group", { name: "Text align" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "custom" }));
    expect(screen.getByLabelText("Vertical position — 30%")).toHaveValue("30");
    expect(screen.getByRole("button", { name: "right" })).toHaveClass("active");
    expect(screen.getByRole("button", { name: "custom" })).toHaveClass("active");
    fireEvent.change(screen.getByLabelText("Vertical position — 30%"), { target: { value: "64" } });
    fireEvent.click(screen.getByRole("button", { name: "left" }));
    onChange.mockClear();
    const align = within(screen.getByRole("group", { name: "Text align" }));
    fireEvent.click(align.getByRole("button", { name: "center" }));
    expect(align.getByRole("button", { name: "center" })).toHaveClass("active");
    fireEvent.click(screen.getByRole("button", { name: "top" }));
    expect(onChange.mock.calls).toEqual([[{ align: "center" }], [{ position: "top" }]]);
    expect(screen.queryByText(/^Vertical position/)).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "custom" }));
    expect(screen.getByText("Vertical position — 64%")).toBeInTheDocument();
  });

  it("marks a swatch active and pressed only for the exact colour, also when picked with the picker", () => {
    setup({ accentColor: "#22D3EE" });
    expect(document.querySelectorAll(".swatch.active")).toHaveLength(0);
    fireEvent.change(screen.getByLabelText("Accent color"), { target: { value: "#22d3ee" } });
    expect(document.querySelectorAll(".swatch.active")).toEqual(expect.objectContaining({ length: 1 }));
    expect(swatch("#22d3ee")).toHaveClass("swatch", "active");
    // The chosen state is told to assistive technology too.
    const pressed = () => screen.getAllByRole("button", { name: /^accent /, pressed: true });
    expect(pressed()).toEqual([swatch("#22d3ee")]);
    fireEvent.change(screen.getByLabelText("Accent color"), { target: { value: "#123456" } });
    expect(document.querySelectorAll(".swatch.active")).toHaveLength(0);
    expect(screen.queryAllByRole("button", { name: /^accent /, pressed: true })).toHaveLength(0);
  });

  it("turns the emphasis text into trimmed lower-case words at every edit", async () => {
    const user = userEvent.setup();
    const onChange = setup();
    const field = screen.getByLabelText("Emphasis words (comma-separated, get an extra pop)");
    await user.type(field, "never,");
    expect(field).toHaveValue("never");
    await user.type(field, " ");
    expect(field).toHaveValue("never");
    await user.clear(field);
    await user.click(field);
    await user.paste("Never, BEST ,, free");
    expect(onChange).toHaveBeenLastCalledWith({ emphasisWords: ["never", "best", "free"] });
    expect(field).toHaveValue("never, best, free");
    await user.clear(field);
    expect(onChange).toHaveBeenLastCalledWith({ emphasisWords: [] });
  });
});
