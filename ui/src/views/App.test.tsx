import { renderToStaticMarkup } from "react-dom/server";
import { App } from "./App";

test("the scaffold renders the product name", () => {
  expect(renderToStaticMarkup(<App />)).toContain("Quillet");
});
