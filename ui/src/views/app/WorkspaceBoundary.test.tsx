import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { WORKSPACE_FAILED_TEXT, WorkspaceBoundary } from "./WorkspaceBoundary";

function Broken(): never {
  throw new TypeError("Cannot read properties of undefined (reading 'map')");
}

test("a workspace that fails to draw says so in plain words, with its heading focused, and offers the way home", async () => {
  const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
  try {
    const onHome = vi.fn();
    render(
      <WorkspaceBoundary onHome={onHome}>
        <Broken />
      </WorkspaceBoundary>,
    );
    const heading = screen.getByRole("heading", { level: 1, name: "This video could not be shown in the editor." });
    expect(heading).toHaveFocus();
    expect(screen.getByRole("main")).toContainElement(heading);
    expect(screen.getByText(WORKSPACE_FAILED_TEXT)).toBeVisible();
    // The script's own words only behind Details.
    const raw = screen.getByText("Cannot read properties of undefined (reading 'map')");
    expect(raw.closest("details")).not.toHaveAttribute("open");
    await userEvent.click(screen.getByText("Details"));
    expect(raw.closest("details")).toHaveAttribute("open");
    await userEvent.click(screen.getByRole("button", { name: "Back to your videos" }));
    expect(onHome).toHaveBeenCalledOnce();
  } finally {
    quiet.mockRestore();
  }
});
