import { act, render, screen } from "@testing-library/react";
import { StateHolder, useStore } from "./state";

class Counter extends StateHolder<{ count: number; label: string }> {
  constructor() {
    super({ count: 0, label: "clicks" });
  }
  bump() {
    this.setState({ count: this.getState().count + 1 });
  }
}

test("a view follows its store and keeps the members a change leaves alone", () => {
  const store = new Counter();
  function View() {
    const { count, label } = useStore(store);
    return <p>{`${count} ${label}`}</p>;
  }
  render(<View />);
  expect(screen.getByText("0 clicks")).toBeInTheDocument();
  act(() => store.bump());
  act(() => store.bump());
  expect(screen.getByText("2 clicks")).toBeInTheDocument();
});
