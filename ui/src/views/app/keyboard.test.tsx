import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { expect, test, vi } from "vitest";
import { useFocusKeeper, useSpaceToggles } from "./keyboard";

function Page({ toggle }: { toggle: () => void }) {
  useSpaceToggles(toggle);
  return (
    <>
      <h1 tabIndex={-1}>Title</h1>
      <input aria-label="text field" />
      <textarea aria-label="text area" />
      <button type="button">a button</button>
      <div role="button" tabIndex={0}>
        a line
      </div>
      <div role="tab" tabIndex={0} aria-selected>
        a tab
      </div>
      <input type="range" aria-label="a slider" />
    </>
  );
}

test("Space toggles play from the page and a heading, not in a text field or on a button", async () => {
  const toggle = vi.fn();
  render(<Page toggle={toggle} />);
  screen.getByRole("heading").focus();
  await userEvent.keyboard(" ");
  expect(toggle).toHaveBeenCalledTimes(1);
  for (const el of [
    screen.getByRole("textbox", { name: "text field" }),
    screen.getByRole("textbox", { name: "text area" }),
    screen.getByRole("button", { name: "a button" }),
    screen.getByRole("button", { name: "a line" }),
    screen.getByRole("tab"),
    screen.getByRole("slider"),
  ]) {
    el.focus();
    await userEvent.keyboard(" ");
  }
  expect(toggle).toHaveBeenCalledTimes(1);
  (document.activeElement as HTMLElement).blur();
  await userEvent.keyboard(" ");
  expect(toggle).toHaveBeenCalledTimes(2);
});

function Keeper() {
  useFocusKeeper();
  return null;
}

// A screen with the shapes the keeper serves: a row of actions, a list of rows with their
// buttons, a row whose action is replaced, and a card; each change is one rerender.
interface Shape {
  running: boolean;
  finished: number;
  rows: { name: string; waiting: boolean }[];
  downloading: boolean;
  card: "available" | "downloading" | "error" | null;
  heir: boolean;
}

function Screen(p: Shape) {
  return (
    <>
      <Keeper />
      <h1 tabIndex={-1} data-screen-start="">
        Screen
      </h1>
      <div data-focus-group="">
        <button type="button">Add</button>
        <button type="button" disabled={!p.running}>
          {p.running ? "Stop" : "Start (0)"}
        </button>
        <button type="button" disabled={p.running || p.finished === 0}>
          Clear finished
        </button>
      </div>
      {p.rows.length > 0 && (
        <ul data-focus-group="">
          {p.rows.map((r) => (
            <li key={r.name} data-focus-group="">
              {r.name}
              {r.waiting && <button type="button">Cancel {r.name}</button>}
              <button type="button">×</button>
            </li>
          ))}
        </ul>
      )}
      <div data-focus-group="">
        <button type="button" disabled>
          Use
        </button>
        <span>
          {p.downloading ? <button type="button">Cancel download</button> : <button type="button">Download</button>}
        </span>
      </div>
      <div data-focus-group="">
        <button type="button">.SRT</button>
        <button type="button" data-focus-heir="" disabled={p.heir}>
          Export
        </button>
        {p.heir && (
          <button type="button" data-focus-heir="">
            Cancel export
          </button>
        )}
      </div>
      {p.card && (
        <div data-focus-group="">
          {p.card === "available" && (
            <>
              <button type="button">Later</button>
              <button type="button">Update now</button>
            </>
          )}
          {p.card === "downloading" && <button type="button">Cancel update</button>}
          {p.card === "error" && <button type="button">Dismiss</button>}
        </div>
      )}
    </>
  );
}

const START: Shape = {
  running: true,
  finished: 1,
  rows: [
    { name: "a", waiting: true },
    { name: "b", waiting: true },
    { name: "c", waiting: false },
  ],
  downloading: false,
  card: "available",
  heir: false,
};

// Each step: the screen before, the control focused (in a row, when named), the change,
// and where the focus must be after it (in that row, when named).
const STEPS: {
  what: string;
  before?: Partial<Shape>;
  focus: [string, string?];
  change: Partial<Shape>;
  then: [string, string?];
}[] = [
  { what: "Stop turning into a disabled Start", focus: ["Stop"], change: { running: false }, then: ["Clear finished"] },
  {
    what: "Clear finished disabling itself",
    before: { running: false },
    focus: ["Clear finished"],
    change: { running: false, finished: 0 },
    then: ["Add"],
  },
  {
    what: "a waiting row's Cancel going, the row staying",
    focus: ["Cancel a", "a"],
    change: { rows: [{ name: "a", waiting: false }, ...START.rows.slice(1)] },
    then: ["×", "a"],
  },
  { what: "a row's × taking the row", focus: ["×", "a"], change: { rows: START.rows.slice(1) }, then: ["×", "b"] },
  { what: "the last row's ×", focus: ["×", "c"], change: { rows: START.rows.slice(0, 2) }, then: ["×", "b"] },
  { what: "the list going", focus: ["×", "a"], change: { rows: [] }, then: ["Screen"] },
  {
    what: "Download replaced by its Cancel",
    focus: ["Download"],
    change: { downloading: true },
    then: ["Cancel download"],
  },
  {
    what: "the card's buttons changing",
    focus: ["Update now"],
    change: { card: "downloading" },
    then: ["Cancel update"],
  },
  {
    what: "the card's download failing",
    before: { card: "downloading" },
    focus: ["Cancel update"],
    change: { card: "error" },
    then: ["Dismiss"],
  },
  { what: "the card going", before: { card: "error" }, focus: ["Dismiss"], change: { card: null }, then: ["Screen"] },
];

function control(name: string, row?: string): HTMLElement {
  const where = row ? within(screen.getByText(row, { selector: "li", exact: false })) : screen;
  return where.getByText(name, { selector: "button, h1" });
}

// The keeper hears of a change once the page's mutations are delivered, after the render.
const delivered = () => act(async () => {});

test.each(STEPS)("the focus goes on after $what", async ({ before, focus, change, then }) => {
  const view = render(<Screen {...START} {...before} />);
  control(...focus).focus();
  view.rerender(<Screen {...START} {...before} {...change} />);
  await delivered();
  expect(control(...then)).toHaveFocus();
});

test("a group's heir takes the focus, also from a stand-in once it appears", async () => {
  const view = render(<Screen {...START} />);
  control("Export").focus();
  view.rerender(<Screen {...START} heir />);
  await delivered();
  expect(control("Cancel export")).toHaveFocus();
  view.rerender(<Screen {...START} />);
  await delivered();
  expect(control("Export")).toHaveFocus();
});

test("a control that stays, or that goes while the focus is elsewhere, moves nothing", async () => {
  const view = render(<Screen {...START} />);
  control("Add").focus();
  view.rerender(<Screen {...START} running={false} rows={[]} card={null} />);
  await delivered();
  expect(control("Add")).toHaveFocus();
  (document.activeElement as HTMLElement).blur();
  view.rerender(<Screen {...START} />);
  await delivered();
  expect(document.body).toHaveFocus();
  // Put nowhere by the person, the focus stays nowhere when that control goes later.
  control("Stop").focus();
  (document.activeElement as HTMLElement).blur();
  await delivered();
  view.rerender(<Screen {...START} running={false} />);
  await delivered();
  expect(document.body).toHaveFocus();
});

test("a control put in for a lost one hands the focus on in its turn", async () => {
  const view = render(<Screen {...START} />);
  control("Stop").focus();
  view.rerender(<Screen {...START} running={false} />);
  await delivered();
  expect(control("Clear finished")).toHaveFocus();
  view.rerender(<Screen {...START} running={false} finished={0} />);
  await delivered();
  expect(control("Add")).toHaveFocus();
});
