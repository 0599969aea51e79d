import { render, screen } from "@testing-library/react";
import { App } from "./App";

test("the scaffold renders the product name", () => {
  render(<App />);
  expect(screen.getByRole("heading", { name: "Quillet" })).toBeInTheDocument();
});
