import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { expect, test, vi } from "vitest";
import { useSpaceToggles } from "./keyboard";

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
