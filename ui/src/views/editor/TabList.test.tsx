import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { expect, test } from "vitest";
import { TabList } from "./TabList";

const TABS = [
  ["transcript", "Transcript"],
  ["style", "Style"],
  ["export", "Export"],
] as const;

function Tabs() {
  const [tab, setTab] = useState<(typeof TABS)[number][0]>("transcript");
  return (
    <>
      <button type="button">before</button>
      <TabList tabs={TABS} current={tab} onChange={setTab} idBase="t" />
      <button type="button">after</button>
    </>
  );
}

const selected = () => screen.getByRole("tab", { selected: true });

test("the tab list is one Tab stop, on the chosen tab", async () => {
  render(<Tabs />);
  screen.getByRole("button", { name: "before" }).focus();
  await userEvent.tab();
  expect(screen.getByRole("tab", { name: "Transcript" })).toHaveFocus();
  await userEvent.tab();
  expect(screen.getByRole("button", { name: "after" })).toHaveFocus();
});

test.each([
  [["{ArrowRight}"], "Style"],
  [["{ArrowRight}", "{ArrowRight}"], "Export"],
  [["{ArrowRight}", "{ArrowRight}", "{ArrowRight}"], "Transcript"],
  [["{ArrowLeft}"], "Export"],
  [["{End}"], "Export"],
  [["{End}", "{Home}"], "Transcript"],
  [["{ArrowDown}"], "Transcript"],
])("keys %j choose and focus %s", async (keys, name) => {
  render(<Tabs />);
  screen.getByRole("tab", { name: "Transcript" }).focus();
  for (const k of keys) await userEvent.keyboard(k);
  expect(selected()).toHaveAccessibleName(name);
  expect(selected()).toHaveFocus();
  expect(selected()).toHaveAttribute("tabindex", "0");
  expect(screen.getAllByRole("tab").filter((t) => t.tabIndex === 0)).toHaveLength(1);
});
