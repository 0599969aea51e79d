import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { ModelList } from "./ModelList";
import { ModelsStore } from "../../stores/models";
import { install_fake_backend, type BackendCall } from "../../testing/fake_backend";
import { catalogue } from "../../testing/models";

async function setup(handlers: Record<string, (c: BackendCall) => unknown> = {}) {
  const backend = install_fake_backend({ list_models: () => catalogue(), models_disk_usage: () => 0, ...handlers });
  const store = new ModelsStore();
  await waitFor(() => expect(store.models).toHaveLength(8));
  return { backend, store };
}

// The row whose label reads exactly this.
const row = (label: string) =>
  screen.getAllByRole("listitem").find((li) => li.querySelector(".mm-label")?.firstChild?.textContent === label)!;

test("the compact list hides the English-only models and nothing can be selected before a download", async () => {
  const { store } = await setup();
  const onSelect = vi.fn();
  render(<ModelList models={store} selectedId="base" onSelect={onSelect} compact />);
  const rows = screen.getAllByRole("listitem");
  expect(rows.map((r) => r.querySelector(".mm-label")!.textContent)).toEqual([
    "Tiny",
    "Base" + "in use",
    "Small",
    "Medium",
    "Large (Turbo)",
  ]);
  for (const r of rows) {
    const main = r.querySelector("button.mm-main")!;
    expect(main).toBeDisabled();
    expect(main).toHaveAttribute("title", "Download this model first");
  }
  expect(within(row("Medium")).getByText("1.5 GB")).toBeInTheDocument();
  expect(screen.getByText(/Models are stored on this computer/)).toHaveTextContent(
    "Models are stored on this computer and used entirely offline — nothing is ever uploaded. English-only variants are available in Settings.",
  );
});

test("row actions: Remove (disabled for the selected model), Resume for a partial file, Download otherwise", async () => {
  const { store, backend } = await setup({
    list_models: () =>
      catalogue({ base: { downloaded: true }, small: { downloaded: true }, tiny: { partialBytes: 1000 } }),
    models_disk_usage: () => 635_553_432,
    delete_model: () => null,
  });
  await store.refresh();
  const onSelect = vi.fn();
  render(<ModelList models={store} selectedId="base" onSelect={onSelect} compact={false} />);
  expect(screen.getAllByRole("listitem")).toHaveLength(8);
  const base = within(row("Base"));
  expect(base.getByRole("button", { name: "Remove Base model" })).toBeDisabled();
  expect(base.getByRole("button", { name: "Remove Base model" })).toHaveAttribute(
    "title",
    "Select another model before removing this one",
  );
  expect(row("Base")).toHaveClass("mm-row", "selected", "ready");
  const small = within(row("Small"));
  expect(small.getByRole("button", { name: "Remove Small model" })).toHaveAttribute("title", "Remove");
  await userEvent.click(small.getByTitle("Use this model"));
  expect(onSelect).toHaveBeenCalledWith("small");
  await userEvent.click(small.getByRole("button", { name: "Remove Small model" }));
  expect(backend.calls.find((c) => c.cmd === "delete_model")!.args).toEqual({ id: "small" });
  expect(within(row("Tiny")).getByRole("button", { name: "Resume Tiny model" })).toBeInTheDocument();
  expect(within(row("Medium")).getByRole("button", { name: "Download Medium model" })).toBeInTheDocument();
  expect(screen.getByText(/Models are stored/)).toHaveTextContent("Currently using 636 MB.");
});

test("a download shows an empty bar until the first progress, then its fraction; Cancel ends it and the row offers Resume", async () => {
  let reject: (e: unknown) => void = () => {};
  let partial = 0;
  const { store, backend } = await setup({
    list_models: () => catalogue({ base: { partialBytes: partial } }),
    download_model: () => new Promise((_, r) => (reject = r)),
    cancel_model_download: () => {
      partial = 37_000_000;
      reject("Cancelled");
      return null;
    },
  });
  render(<ModelList models={store} selectedId="base" onSelect={() => {}} compact />);
  await userEvent.click(within(row("Base")).getByRole("button", { name: "Download Base model" }));
  const bar = await screen.findByRole("progressbar", { name: "Downloading Base" });
  expect(bar.querySelector(".progress-fill")).toHaveStyle({ width: "0%" });
  backend.send("onEvent", { kind: "progress", received: 36_987_866, total: 147_951_465 });
  backend.send("onEvent", { kind: "progress", received: 73_975_733, total: 147_951_466 });
  await waitFor(() => expect(bar.querySelector(".progress-fill")).toHaveStyle({ width: "50%" }));
  expect(bar).toHaveAttribute("aria-valuenow", "50");
  await userEvent.click(within(row("Base")).getByRole("button", { name: "Cancel Base model download" }));
  expect(await within(row("Base")).findByRole("button", { name: "Resume Base model" })).toBeInTheDocument();
  expect(document.querySelector(".warn")).toBeNull();
});

test("the store's error shows in the list", async () => {
  const { store } = await setup({
    download_model: () => Promise.reject("The downloaded file did not match the expected checksum."),
  });
  render(<ModelList models={store} selectedId="base" compact />);
  await userEvent.click(within(row("Tiny")).getByRole("button", { name: "Download Tiny model" }));
  const warning = await screen.findByRole("alert");
  expect(warning).toHaveTextContent("The downloaded file did not match the expected checksum.");
  expect(warning).toHaveClass("warn", "small");
});

test("a model file that failed to load is marked damaged and can be removed even while selected", async () => {
  let damaged = true;
  const { store, backend } = await setup({
    list_models: () =>
      catalogue({ base: damaged ? { downloaded: true, damaged: true } : {}, small: { downloaded: true } }),
    delete_model: () => {
      damaged = false;
      return null;
    },
  });
  await store.refresh();
  render(<ModelList models={store} selectedId="base" onSelect={() => {}} compact={false} />);
  const base = within(row("Base"));
  expect(base.getByText("This model file is damaged. Remove it and download it again.")).toBeInTheDocument();
  expect(row("Base")).toHaveClass("damaged");
  const remove = base.getByRole("button", { name: "Remove Base model" });
  expect(remove).toBeEnabled();
  expect(remove).toHaveAttribute("title", "Remove");
  // A sound selected model stays locked.
  expect(within(row("Small")).queryByText(/damaged/)).toBeNull();
  await userEvent.click(remove);
  expect(backend.calls.find((c) => c.cmd === "delete_model")!.args).toEqual({ id: "base" });
  await waitFor(() =>
    expect(within(row("Base")).getByRole("button", { name: "Download Base model" })).toBeInTheDocument(),
  );
  expect(screen.queryByText(/This model file is damaged/)).toBeNull();
});

test("the list names the models folder, and a server out of reach says what to do", async () => {
  const { store } = await setup({
    models_folder: () => "/home/u/.local/share/com.quillet.desktop/models",
    download_model: () => Promise.reject("Could not reach the model server: Could not resolve host: example.invalid"),
  });
  render(<ModelList models={store} selectedId="base" compact />);
  expect(await screen.findByText("/home/u/.local/share/com.quillet.desktop/models")).toBeInTheDocument();
  expect(screen.getByText(/^Models folder:/)).toBeInTheDocument();
  await userEvent.click(within(row("Tiny")).getByRole("button", { name: "Download Tiny model" }));
  const shown = await screen.findByRole("alert");
  expect(shown).toHaveTextContent(
    "Could not reach the model server. Check that this computer is connected to the internet, then try again.",
  );
  expect(within(shown).getByText("Could not resolve host: example.invalid")).toBeInTheDocument();
});
