import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { expect, test, vi } from "vitest";
import type { UpdatePhase } from "../../stores/updates";
import { UpdateBanner } from "./UpdateBanner";

function show(phase: UpdatePhase) {
  const callbacks = { onInstall: vi.fn(), onCancel: vi.fn(), onRestart: vi.fn(), onDismiss: vi.fn() };
  const view = render(<UpdateBanner phase={phase} {...callbacks} />);
  return { ...callbacks, view };
}

const cases: { phase: UpdatePhase; title: string; body: string | null; buttons: string[] }[] = [
  { phase: { kind: "checking" }, title: "Checking for updates…", body: null, buttons: [] },
  {
    phase: { kind: "uptodate" },
    title: "You’re up to date",
    body: "Quillet is running the latest version.",
    buttons: ["OK"],
  },
  {
    phase: { kind: "available", version: "0.3.0", notes: "Faster captions.", date: "2026-12-01T10:00:00Z" },
    title: "Version 0.3.0 is available",
    body: "Faster captions.",
    buttons: ["Later", "Update now"],
  },
  {
    phase: { kind: "available", version: "0.3.0", notes: "", date: null },
    title: "Version 0.3.0 is available",
    body: null,
    buttons: ["Later", "Update now"],
  },
  {
    phase: { kind: "available", version: "0.3.0", notes: null, date: null },
    title: "Version 0.3.0 is available",
    body: null,
    buttons: ["Later", "Update now"],
  },
  {
    phase: { kind: "ready", version: "0.3.0" },
    title: "Version 0.3.0 is installed",
    body: "Restart to start using it. If you’d rather finish what you’re doing, it will be ready the next time you open the app.",
    buttons: ["Later", "Restart"],
  },
  {
    phase: { kind: "error", message: "The update's signature is not valid: the package does not match it" },
    title: "Update failed",
    body: "The update's signature is not valid: the package does not match it",
    buttons: ["Dismiss"],
  },
];

test.each(cases)("the $phase.kind card: its title, body and buttons in order", ({ phase, title, body, buttons }) => {
  const { view } = show(phase);
  const card = screen.getByRole("status");
  expect(card).toHaveAttribute("aria-live", "polite");
  expect(card).toHaveClass("dt-update");
  expect(within(card).getByText(title)).toHaveClass("dt-update-title");
  const bodyEl = view.container.querySelector(".dt-update-body");
  if (body === null) expect(bodyEl).toBeNull();
  else expect(bodyEl).toHaveTextContent(body);
  expect(
    within(card)
      .queryAllByRole("button")
      .map((b) => b.textContent),
  ).toEqual(buttons);
  const primary = view.container.querySelector(".btn.primary");
  expect(primary?.textContent ?? null).toBe(buttons.length === 2 ? buttons[1] : null);
});

test("nothing shows while idle", () => {
  const { view } = show({ kind: "idle" });
  expect(view.container).toBeEmptyDOMElement();
});

test("each button calls its own callback", async () => {
  const user = userEvent.setup();
  const available = show({ kind: "available", version: "0.3.0", notes: null, date: null });
  await user.click(screen.getByRole("button", { name: "Update now" }));
  await user.click(screen.getByRole("button", { name: "Later" }));
  expect(available.onInstall).toHaveBeenCalledTimes(1);
  expect(available.onDismiss).toHaveBeenCalledTimes(1);
  available.view.unmount();

  const ready = show({ kind: "ready", version: "0.3.0" });
  await user.click(screen.getByRole("button", { name: "Restart" }));
  expect(ready.onRestart).toHaveBeenCalledTimes(1);
  expect(ready.onInstall).not.toHaveBeenCalled();
  ready.view.unmount();

  for (const [phase, label] of [
    [{ kind: "uptodate" }, "OK"],
    [{ kind: "error", message: "offline" }, "Dismiss"],
  ] as const) {
    const s = show(phase);
    await user.click(screen.getByRole("button", { name: label }));
    expect(s.onDismiss).toHaveBeenCalledTimes(1);
    s.view.unmount();
  }
});

test("downloading: the bar's fill and the sizes, with or without a total", () => {
  const withTotal = show({ kind: "downloading", version: "0.3.0", received: 12_500_000, total: 50_000_000 });
  expect(screen.getByText("Downloading 0.3.0…")).toBeInTheDocument();
  const bar = screen.getByRole("progressbar");
  expect(bar).toHaveAttribute("aria-valuenow", "25");
  expect(bar.querySelector(".progress-fill")).toHaveStyle({ width: "25%" });
  expect(screen.getByText("13 MB of 50 MB")).toHaveClass("dt-update-body");
  expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Cancel"]);
  screen.getByRole("button", { name: "Cancel update download" }).click();
  expect(withTotal.onCancel).toHaveBeenCalledTimes(1);
  withTotal.view.unmount();

  show({ kind: "downloading", version: "0.3.0", received: 4_096, total: 0 });
  expect(screen.getByRole("progressbar").querySelector(".progress-fill")).toHaveStyle({ width: "0%" });
  expect(screen.getByText("4 KB")).toHaveClass("dt-update-body");
});

test("release notes keep their line breaks in the scrolling body", () => {
  const notes = "Faster captions.\nFewer bugs.\n\n- one\n- two";
  const { view } = show({ kind: "available", version: "0.3.0", notes, date: null });
  const body = view.container.querySelector(".dt-update-body") as HTMLElement;
  expect(body.textContent).toBe(notes);
});

test("Escape in the card dismisses it as its first button does, not while nothing can dismiss it", async () => {
  const { onDismiss, view } = show({ kind: "available", version: "0.3.0", notes: null, date: null });
  screen.getByRole("button", { name: "Update now" }).focus();
  await userEvent.keyboard("{Escape}");
  expect(onDismiss).toHaveBeenCalledTimes(1);
  for (const phase of [
    { kind: "checking" },
    { kind: "downloading", version: "0.3.0", received: 0, total: 0 },
  ] as const) {
    view.rerender(
      <UpdateBanner phase={phase} onInstall={vi.fn()} onCancel={vi.fn()} onRestart={vi.fn()} onDismiss={onDismiss} />,
    );
    screen.getByRole("status").focus();
    await userEvent.keyboard("{Escape}");
    expect(onDismiss).toHaveBeenCalledTimes(1);
  }
});
