import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { WorkspaceBoundary } from "./WorkspaceBoundary";

function Broken(): never {
  throw new TypeError("Cannot read properties of undefined (reading 'map')");
}

test("a workspace that fails to draw says so and offers the way home", async () => {
  const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
  try {
    const onHome = vi.fn();
    render(
      <WorkspaceBoundary onHome={onHome}>
        <Broken />
      </WorkspaceBoundary>,
    );
    expect(screen.getByRole("alert")).toHaveTextContent(
      "This video could not be shown in the editor.Cannot read properties of undefined (reading 'map')",
    );
    await userEvent.click(screen.getByRole("button", { name: "Back to your videos" }));
    expect(onHome).toHaveBeenCalledOnce();
  } finally {
    quiet.mockRestore();
  }
});
