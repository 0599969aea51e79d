import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import type { Word } from "../../captions/timing";
import { fake_scroll_layout, scroll_box } from "../../testing/fake_layout";
import { SettableTime } from "../../testing/settable_time";
import { TranscriptEditor } from "./TranscriptEditor";
import { format_clock } from "./transcript_rows";

const w = (text: string, start: number, end: number): Word => ({ text, start, end });
// Two sentences: two lines.
const WORDS: Word[] = [
  w("Hello", 0, 0.5),
  w("World.", 0.5, 1),
  w("Second", 61.999, 62.5),
  w("line", 62.5, 63),
  w("here.", 63, 64),
];

function Harness(props: {
  initial?: Word[];
  currentMs?: number | null;
  time?: SettableTime;
  onChange?: (w: Word[]) => void;
  onSeekMs?: (ms: number) => void;
}) {
  const [words, setWords] = useState(props.initial ?? WORDS);
  const [time] = useState(() => props.time ?? new SettableTime(props.currentMs ?? null));
  return (
    <TranscriptEditor
      words={words}
      time={time}
      onChange={(next) => {
        props.onChange?.(next);
        setWords(next);
      }}
      onSeekMs={props.onSeekMs ?? (() => {})}
    />
  );
}

const line_texts = () =>
  screen
    .queryAllByRole("button", { name: /./ })
    .filter((b) => b.classList.contains("tx-text"))
    .map((b) => b.textContent);

test.each([
  [0, "0:00"],
  [-5, "0:00"],
  [61_999, "1:01"],
  [4_503_000, "75:03"],
])("format_clock(%d) is %s", (ms, text) => {
  expect(format_clock(ms)).toBe(text);
});

test("the lines, the count of all lines, and the time buttons seek", async () => {
  const onSeekMs = vi.fn();
  const { container } = render(<Harness onSeekMs={onSeekMs} />);
  expect(screen.getByRole("heading", { name: "Transcript" })).toBeInTheDocument();
  expect(screen.getByText("2 lines")).toBeInTheDocument();
  expect(screen.getByText("Click any line to fix a mistake — captions update instantly.")).toBeInTheDocument();
  expect(line_texts()).toEqual(["Hello World.", "Second line here."]);
  const times = screen.getAllByRole("button", { name: /^\d+:\d\d$/ });
  expect(times.map((t) => t.textContent)).toEqual(["0:00", "1:01"]);
  expect(times[1]).toHaveAttribute("title", "Jump to this moment");
  await userEvent.click(times[1]);
  expect(onSeekMs).toHaveBeenCalledWith(61_999);
  // Words each in their own span, one space between.
  const first = container.querySelector(".tx-text")!;
  expect([...first.querySelectorAll(".tx-word")].map((s) => s.textContent)).toEqual(["Hello", "World."]);
  expect(first.textContent).toBe("Hello World.");
});

test.each([
  [[w("Only", 0, 1)], "1 line"],
  [[w("One.", 0, 1), w("Two.", 1, 2)], "2 lines"],
])("the count reads %#: %s", (words, count) => {
  render(<Harness initial={words} />);
  expect(document.querySelector(".tx-count")).toHaveTextContent(new RegExp(`^${count}$`));
});

test("search: trimmed and case-blind, spaces alone show all, no match quotes the search as typed", async () => {
  const user = userEvent.setup();
  render(<Harness />);
  const search = screen.getByPlaceholderText("Search transcript");
  await user.type(search, "  SECOND ");
  expect(line_texts()).toEqual(["Second line here."]);
  expect(screen.getByText("2 lines")).toBeInTheDocument();
  await user.click(screen.getByRole("button", { name: "Clear search" }));
  expect(search).toHaveValue("");
  expect(screen.queryByRole("button", { name: "Clear search" })).not.toBeInTheDocument();
  await user.type(search, "   ");
  expect(line_texts()).toHaveLength(2);
  await user.clear(search);
  await user.type(search, " zebra ");
  expect(screen.getByText((_, el) => el?.className === "tx-empty")).toHaveTextContent("No lines match “ zebra ”.", {
    normalizeWhitespace: false,
  });
});

test("an edit in a filtered list changes the line it shows, by its index in all lines", async () => {
  const user = userEvent.setup();
  const onChange = vi.fn();
  render(<Harness onChange={onChange} />);
  await user.type(screen.getByPlaceholderText("Search transcript"), "second");
  await user.click(screen.getByText("line"));
  const ta = screen.getByRole("textbox", { name: "Edit line" });
  await user.clear(ta);
  await user.type(ta, "Third row now.{Enter}");
  expect(onChange.mock.calls[0][0].map((x: Word) => x.text)).toEqual(["Hello", "World.", "Third", "row", "now."]);
});

test.each([
  ["the active line and lit word at the first word", 0, 0, "Hello"],
  ["the end of a word is not lit; the next word is", 500, 0, "World."],
  ["the exact end of a line is not active", 1000, null, null],
  ["a time between lines", 30_000, null, null],
  ["no time known", null, null, null],
])("%s", (_, ms, activeIndex, litWord) => {
  const { container } = render(<Harness currentMs={ms} />);
  const rows = [...container.querySelectorAll(".tx-row")];
  expect(rows.map((r) => r.classList.contains("active"))).toEqual([0, 1].map((i) => i === activeIndex));
  const lit = [...container.querySelectorAll(".tx-word.on")].map((e) => e.textContent);
  expect(lit).toEqual(litWord ? [litWord] : []);
  // What a screen reader is told: the active line is current, its lit word its description.
  const lines = screen.getAllByRole("button").filter((b) => b.classList.contains("tx-text"));
  expect(lines.map((l) => l.getAttribute("aria-current"))).toEqual(
    [0, 1].map((i) => (i === activeIndex ? "true" : null)),
  );
  if (activeIndex === null) expect(lines.every((l) => !l.hasAttribute("aria-describedby"))).toBe(true);
  else expect(lines[activeIndex]).toHaveAccessibleDescription(litWord!);
});

test("the lines are a list, each named by its words with their spaces", () => {
  render(<Harness />);
  const list = screen.getByRole("list", { name: "Transcript lines" });
  expect(within(list).getAllByRole("listitem")).toHaveLength(2);
  expect(within(list).getByRole("button", { name: "Second line here." })).toHaveClass("tx-text");
});

describe("the line editor", () => {
  test("opens on click with the line text, caret at the end and focus; Enter commits", async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<Harness onChange={onChange} />);
    await user.click(screen.getByText("Hello"));
    const ta = screen.getByRole("textbox", { name: "Edit line" }) as HTMLTextAreaElement;
    expect(ta).toHaveFocus();
    expect(ta).toHaveValue("Hello World.");
    expect(ta.selectionStart).toBe("Hello World.".length);
    expect(ta).toHaveClass("tx-ta");
    await user.type(ta, "{Backspace}{Backspace}{Backspace}{Backspace}{Backspace}{Backspace}there.{Enter}");
    expect(screen.queryByRole("textbox", { name: "Edit line" })).not.toBeInTheDocument();
    expect(onChange).toHaveBeenCalledOnce();
    expect(onChange.mock.calls[0][0].slice(0, 2)).toEqual([w("Hello", 0, 0.5), w("there.", 0.5, 1)]);
    expect(line_texts()[0]).toBe("Hello there.");
  });

  test.each(["{Enter}", " "])("%s on a focused line opens it", async (key) => {
    const user = userEvent.setup();
    render(<Harness />);
    screen.getByRole("button", { name: "Second line here." }).focus();
    await user.keyboard(key);
    expect(screen.getByRole("textbox", { name: "Edit line" })).toHaveValue("Second line here.");
  });

  test("Enter on a focused line opens it; Shift+Enter breaks the text; a different word count spreads the words", async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<Harness onChange={onChange} />);
    screen
      .getAllByRole("button")
      .find((b) => b.textContent === "Hello World.")!
      .focus();
    await user.keyboard("{Enter}");
    const ta = screen.getByRole("textbox", { name: "Edit line" });
    await user.type(ta, "{Shift>}{Enter}{/Shift}Again");
    expect(ta).toHaveValue("Hello World.\nAgain");
    await user.keyboard("{Enter}");
    expect(onChange.mock.calls[0][0].slice(0, 3)).toEqual([
      w("Hello", 0, 1 / 3),
      w("World.", 1 / 3, 2 / 3),
      w("Again", 2 / 3, 1),
    ]);
  });

  test.each([
    ["Escape after typing", "{Escape}"],
    ["a commit of the same text padded with spaces", "{Home}  {End}  {Enter}"],
  ])("%s changes nothing", async (_, keys) => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<Harness onChange={onChange} />);
    await user.click(screen.getByText("Hello"));
    const ta = screen.getByRole("textbox", { name: "Edit line" });
    if (keys === "{Escape}") await user.type(ta, " typo");
    await user.keyboard(keys);
    expect(screen.queryByRole("textbox", { name: "Edit line" })).not.toBeInTheDocument();
    // Leaving after the close must not commit either.
    await user.click(document.body);
    expect(onChange).not.toHaveBeenCalled();
    expect(line_texts()[0]).toBe("Hello World.");
  });

  test("leaving the text area commits; an empty text removes the line's words", async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<Harness onChange={onChange} />);
    await user.click(screen.getByText("Hello"));
    await user.clear(screen.getByRole("textbox", { name: "Edit line" }));
    await user.click(screen.getByRole("heading", { name: "Transcript" }));
    expect(onChange).toHaveBeenCalledOnce();
    expect(onChange.mock.calls[0][0].map((x: Word) => x.text)).toEqual(["Second", "line", "here."]);
    expect(screen.getByText("1 line")).toBeInTheDocument();
  });

  test("opening another line commits the first and edits the second", async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<Harness onChange={onChange} />);
    await user.click(screen.getByText("Hello"));
    await user.type(screen.getByRole("textbox", { name: "Edit line" }), "!");
    await user.click(screen.getByText("Second"));
    expect(onChange).toHaveBeenCalledOnce();
    const ta = screen.getByRole("textbox", { name: "Edit line" });
    expect(ta).toHaveValue("Second line here.");
    expect(within(screen.getAllByRole("listitem")[0]).queryByRole("textbox")).not.toBeInTheDocument();
  });
});

describe("a long transcript", () => {
  // 2,000 one-sentence lines of four words, two seconds each; line 1500 holds "zebra".
  const LINES = 2000;
  const LONG: Word[] = Array.from({ length: LINES }, (_, i) =>
    ["Line", `n${i}`, i === 1500 ? "zebra" : "says", "this."].map((t, k) =>
      w(t, i * 2 + k * 0.5, i * 2 + k * 0.5 + 0.5),
    ),
  ).flat();
  const rowPx = 40;
  let undo: () => void;
  beforeEach(() => {
    undo = fake_scroll_layout({ boxPx: 400, rowPx: rowPx, rowClass: "tx-row" });
  });
  afterEach(() => undo());

  function renderLong(props: Parameters<typeof Harness>[0] = {}) {
    const view = render(
      <div data-testid="box" style={{ overflowY: "auto" }}>
        <Harness initial={LONG} {...props} />
      </div>,
    );
    return { ...view, box: screen.getByTestId("box") };
  }
  const rowOf = (n: number) =>
    [...document.querySelectorAll<HTMLElement>(".tx-row")].find((r) =>
      r.querySelector(".tx-text")?.textContent?.includes(`n${n} `),
    );
  const offsetOf = (row: HTMLElement) => Number(/translateY\((-?[\d.]+)px\)/.exec(row.style.transform)![1]);
  const inView = (box: Element, n: number) => {
    const row = rowOf(n);
    return row !== undefined && offsetOf(row) >= box.scrollTop && offsetOf(row) + rowPx <= box.scrollTop + 400;
  };
  // Scrolls as a user would, a step at a time toward line n, until it is in view.
  const scrollToLine = (box: Element, n: number) => {
    for (let step = 0; step < 50 && !inView(box, n); step++) {
      const drawn = [...document.querySelectorAll(".tx-row .tx-text")].map((e) =>
        Number(/n(\d+)/.exec(e.textContent!)![1]),
      );
      const middle = drawn[Math.floor(drawn.length / 2)];
      act(() => scroll_box(box, Math.max(0, box.scrollTop + (n - middle) * rowPx)));
    }
    expect(inView(box, n)).toBe(true);
  };

  test("only the rows near the view are in the page, over the whole count", () => {
    renderLong();
    expect(screen.getByText("2000 lines")).toBeInTheDocument();
    const rows = document.querySelectorAll(".tx-row").length;
    expect(rows).toBeGreaterThan(5);
    expect(rows).toBeLessThan(40);
    expect(rowOf(0)).toBeDefined();
    expect(rowOf(1500)).toBeUndefined();
  });

  test("search finds a line never drawn; its time seeks there, and the cleared list shows it", async () => {
    const user = userEvent.setup();
    const onSeekMs = vi.fn();
    const { box } = renderLong({ onSeekMs });
    expect(rowOf(1500)).toBeUndefined();
    await user.type(screen.getByPlaceholderText("Search transcript"), "ZEBRA");
    expect(line_texts()).toEqual(["Line n1500 zebra this."]);
    await user.click(within(rowOf(1500)!).getByRole("button", { name: "50:00" }));
    expect(onSeekMs).toHaveBeenCalledWith(3_000_000);
    await user.click(screen.getByRole("button", { name: "Clear search" }));
    expect(line_texts().length).toBeLessThan(40);
    expect(inView(box, 1500)).toBe(true);
  });

  test("the active line and word follow the time into lines never drawn before", () => {
    const time = new SettableTime(1_000);
    const { box } = renderLong({ time });
    const active = () => [...document.querySelectorAll(".tx-row.active .tx-text")].map((e) => e.textContent);
    const lit = () => [...document.querySelectorAll(".tx-word.on")].map((e) => e.textContent);
    expect(active()).toEqual(["Line n0 says this."]);
    expect(lit()).toEqual(["says"]);
    act(() => time.set(2_400_200));
    expect(active()).toEqual([]);
    scrollToLine(box, 1200);
    expect(active()).toEqual(["Line n1200 says this."]);
    expect(lit()).toEqual(["Line"]);
    act(() => time.set(2_403_500));
    expect(active()).toEqual(["Line n1201 says this."]);
    expect(lit()).toEqual(["this."]);
  });

  test("a time update changes only the rows it lights and unlights", () => {
    const time = new SettableTime(2 * 3 * 1000 + 100);
    renderLong({ time });
    const observer = new MutationObserver(() => {});
    observer.observe(document.querySelector(".tx-list")!, { subtree: true, attributes: true, childList: true });
    act(() => time.set(2 * 4 * 1000 + 100));
    const changed = new Set(
      observer
        .takeRecords()
        .map((r) => (r.target instanceof Element ? r.target : r.target.parentElement)?.closest(".tx-row")),
    );
    observer.disconnect();
    expect([...changed]).toEqual(expect.arrayContaining([rowOf(3), rowOf(4)]));
    expect(changed.size).toBe(2);
  });

  test.each([
    ["retyped with as many words", "Line n2 says that.", ["Line n2 says that."]],
    ["split into two sentences", "Line n2. Says this.", ["Line n2.", "Says this."]],
  ])("an edit %s leaves every other row's elements as they were", async (_, typed, shown) => {
    const user = userEvent.setup();
    renderLong();
    const before = new Map([0, 1, 3, 4, 5].map((n) => [n, [rowOf(n)!, rowOf(n)!.querySelector(".tx-word")!]]));
    await user.click(screen.getByText("n2"));
    const ta = screen.getByRole("textbox", { name: "Edit line" });
    await user.clear(ta);
    await user.type(ta, `${typed}{Enter}`);
    expect(line_texts().slice(2, 2 + shown.length)).toEqual(shown);
    for (const [n, [row, word]] of before) {
      expect(rowOf(n)).toBe(row);
      expect(row.querySelector(".tx-word")).toBe(word);
    }
  });
});

test.each([
  ["{Enter}", "Hello there."],
  ["{Escape}", "Hello World."],
])("after %s in the line editor the focus is back on that line", async (key, text) => {
  render(<Harness />);
  const first = screen.getByRole("button", { name: "Hello World." });
  first.focus();
  await userEvent.keyboard("{Enter}");
  const editor = screen.getByRole("textbox", { name: "Edit line" });
  expect(editor).toHaveFocus();
  await userEvent.clear(editor);
  await userEvent.type(editor, "Hello there.");
  await userEvent.keyboard(key);
  expect(screen.getByRole("button", { name: text })).toHaveFocus();
});

test("leaving the line editor by Tab keeps the focus where Tab put it", async () => {
  render(<Harness />);
  await userEvent.click(screen.getByRole("button", { name: "Hello World." }));
  await userEvent.tab();
  expect(screen.queryByRole("textbox", { name: "Edit line" })).toBeNull();
  expect(document.activeElement).not.toBe(document.body);
  expect(document.activeElement).not.toHaveClass("tx-text");
});

test("Escape clears a filled search and keeps the focus in it; the clear button does the same", async () => {
  render(<Harness />);
  const search = screen.getByRole("textbox", { name: "Search transcript" });
  await userEvent.type(search, "second");
  expect(line_texts()).toEqual(["Second line here."]);
  await userEvent.keyboard("{Escape}");
  expect(search).toHaveValue("");
  expect(search).toHaveFocus();
  expect(line_texts()).toHaveLength(2);
  await userEvent.type(search, "hello");
  await userEvent.click(screen.getByRole("button", { name: "Clear search" }));
  expect(search).toHaveValue("");
  expect(search).toHaveFocus();
});
