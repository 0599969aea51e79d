// The style tab's settings: each control writes the one setting it shows.

import { type ReactNode, useId } from "react";
import {
  CAPTION_ALIGNS,
  CAPTION_FONTS,
  CAPTION_POSITIONS,
  type CaptionStyle,
  STYLE_RANGES,
  type StyleNumberKey,
} from "../../captions/style";
import { StyleField } from "./StyleField";
import "./style.css";

export const ACCENT_SWATCHES = ["#ffe14d", "#ff3d81", "#22d3ee", "#7c5cff", "#4ade80", "#ffffff"] as const;

type Change = (change: Partial<CaptionStyle>) => void;

// Every edit turns the whole text into the list again, so a trailing comma or space vanishes.
export function parse_emphasis(text: string): string[] {
  return text
    .split(",")
    .map((w) => w.trim().toLowerCase())
    .filter((w) => w !== "");
}

function colour(value: string): string {
  return value.toLowerCase();
}

function Segmented<T extends string>(props: {
  options: readonly T[];
  value: string;
  label: string;
  onPick: (v: T) => void;
}) {
  return (
    <div className="segmented" role="group" aria-label={props.label}>
      {props.options.map((o) => (
        <button
          key={o}
          type="button"
          className={o === props.value ? "active" : undefined}
          aria-pressed={o === props.value}
          onClick={() => props.onPick(o)}
        >
          {o}
        </button>
      ))}
    </div>
  );
}

type SliderKey = StyleNumberKey;

interface SliderRow {
  id: string;
  label: string;
  unit: string;
  // Decimal places the label shows, when the value is not whole.
  digits?: number;
}

// The ranges are the style's own (STYLE_RANGES), which a style read from a file is held to.
const SLIDERS: Record<SliderKey, SliderRow> = {
  fontWeight: { id: "weight", label: "Weight", unit: "" },
  fontSizePx: { id: "size", label: "Size", unit: "px" },
  customYPct: { id: "y", label: "Vertical position", unit: "%" },
  strokeWidth: { id: "stroke", label: "Outline", unit: "px" },
  letterSpacingEm: { id: "letter", label: "Letter spacing", unit: "em", digits: 2 },
  wordSpacingEm: { id: "word", label: "Word spacing", unit: "em", digits: 2 },
};

// One slider row: its label shows the value, and `extra` sits beside the slider.
function SliderField(props: {
  setting: SliderKey;
  idBase: string;
  style: CaptionStyle;
  onChange: Change;
  extra?: ReactNode;
}) {
  const row = SLIDERS[props.setting];
  const range = STYLE_RANGES[props.setting];
  const value = props.style[props.setting];
  const id = `${props.idBase}-${row.id}`;
  const shown = row.digits === undefined ? value : value.toFixed(row.digits);
  return (
    <StyleField
      label={`${row.label} — ${shown}${row.unit}`}
      htmlFor={id}
      control={
        <>
          <input
            id={id}
            type="range"
            min={range.min}
            max={range.max}
            step={range.step}
            value={value}
            onChange={(e) => props.onChange({ [props.setting]: Number(e.target.value) })}
          />
          {props.extra}
        </>
      }
    />
  );
}

function sliders(keys: readonly SliderKey[], idBase: string, style: CaptionStyle, onChange: Change) {
  return keys.map((k) => <SliderField key={k} setting={k} idBase={idBase} style={style} onChange={onChange} />);
}

export function StylePanel(props: { style: CaptionStyle; onChange: Change }) {
  const { style, onChange } = props;
  const id = useId();
  const ids = {
    accent: `${id}-accent`,
    base: `${id}-base`,
    font: `${id}-font`,
    emphasis: `${id}-emphasis`,
  };
  const custom = style.position === "custom";

  return (
    <div className="panel">
      <div className="panel-title">Style</div>
      <StyleField
        label="Accent color"
        htmlFor={ids.accent}
        control={
          <>
            <div className="swatches">
              {ACCENT_SWATCHES.map((c) => (
                <button
                  key={c}
                  type="button"
                  className={c === style.accentColor ? "swatch active" : "swatch"}
                  style={{ background: c }}
                  aria-label={`accent ${c}`}
                  aria-pressed={c === style.accentColor}
                  onClick={() => onChange({ accentColor: c })}
                />
              ))}
            </div>
            <input
              id={ids.accent}
              type="color"
              value={style.accentColor}
              onChange={(e) => onChange({ accentColor: colour(e.target.value) })}
            />
          </>
        }
      />
      <StyleField
        label="Base (unsung) color"
        htmlFor={ids.base}
        control={
          <input
            id={ids.base}
            type="color"
            value={style.baseColor}
            onChange={(e) => onChange({ baseColor: colour(e.target.value) })}
          />
        }
      />
      <StyleField
        label="Font"
        htmlFor={ids.font}
        control={
          <select id={ids.font} value={style.fontFamily} onChange={(e) => onChange({ fontFamily: e.target.value })}>
            {CAPTION_FONTS.map((f) => (
              <option key={f.value} value={f.value}>
                {f.label}
              </option>
            ))}
          </select>
        }
      />
      {sliders(["fontWeight", "fontSizePx"], id, style, onChange)}
      <StyleField
        label="Position"
        control={
          <Segmented
            options={CAPTION_POSITIONS}
            value={style.position}
            label="Position"
            onPick={(v) => onChange({ position: v })}
          />
        }
      />
      {custom && (
        <>
          {sliders(["customYPct"], id, style, onChange)}
          <StyleField
            label="Text align"
            control={
              <Segmented
                options={CAPTION_ALIGNS}
                value={style.align}
                label="Text align"
                onPick={(v) => onChange({ align: v })}
              />
            }
          />
        </>
      )}
      <SliderField
        setting="strokeWidth"
        idBase={id}
        style={style}
        onChange={onChange}
        extra={
          <input
            type="color"
            aria-label="Outline color"
            value={style.strokeColor}
            onChange={(e) => onChange({ strokeColor: colour(e.target.value) })}
          />
        }
      />
      {sliders(["letterSpacingEm", "wordSpacingEm"], id, style, onChange)}
      <StyleField
        label="Emphasis words (comma-separated, get an extra pop)"
        htmlFor={ids.emphasis}
        control={
          <input
            id={ids.emphasis}
            type="text"
            placeholder="e.g. never, best, free"
            value={style.emphasisWords.join(", ")}
            onChange={(e) => onChange({ emphasisWords: parse_emphasis(e.target.value) })}
          />
        }
      />
      <div className="toggles">
        <Toggle
          label="Word pop (zoom current word)"
          checked={style.wordPop}
          onToggle={(v) => onChange({ wordPop: v })}
        />
        <Toggle label="UPPERCASE" checked={style.uppercase} onToggle={(v) => onChange({ uppercase: v })} />
        <Toggle
          label="Progress bar"
          checked={style.showProgressBar}
          onToggle={(v) => onChange({ showProgressBar: v })}
        />
        <Toggle label="Vignette" checked={style.showVignette} onToggle={(v) => onChange({ showVignette: v })} />
      </div>
    </div>
  );
}

function Toggle(props: { label: string; checked: boolean; onToggle: (v: boolean) => void }) {
  return (
    <label>
      <input type="checkbox" checked={props.checked} onChange={(e) => props.onToggle(e.target.checked)} />
      {props.label}
    </label>
  );
}
