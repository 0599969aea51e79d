import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { HomeView, type HomeViewProps } from "./HomeView";
import { ModelsStore } from "../../stores/models";
import type { RecentItem } from "../../ipc/projects";
import { install_fake_backend } from "../../testing/fake_backend";
import { catalogue } from "../../testing/models";

function props(models: ModelsStore, changes: Partial<HomeViewProps> = {}): HomeViewProps {
  return {
    models,
    modelId: "base",
    onModelId: vi.fn(),
    onBrowse: vi.fn(),
    onOpenProject: vi.fn(),
    recents: [],
    onOpenRecent: vi.fn(),
    onClearRecents: vi.fn(),
    onOpenBatch: vi.fn(),
    dragging: false,
    busy: false,
    error: null,
    sidecarsOk: true,
    ...changes,
  };
}

async function ready_store() {
  install_fake_backend({
    list_models: () => catalogue({ small: { downloaded: true } }),
    models_disk_usage: () => 487_601_967,
  });
  const store = new ModelsStore();
  await waitFor(() => expect(store.ready).toBe(true));
  return store;
}

test("before the first listing arrives the first-run panel shows with an empty list", () => {
  install_fake_backend({ list_models: () => new Promise(() => {}), models_disk_usage: () => 0 });
  render(<HomeView {...props(new ModelsStore())} />);
  expect(screen.getByRole("heading", { name: "One quick setup step" })).toBeInTheDocument();
  expect(screen.getByText(/needs a speech model first/)).toHaveTextContent(
    "Quillet transcribes video on this computer, so it needs a speech model first. It downloads once and then works offline, forever. Balanced is a good starting point.",
  );
  expect(screen.queryAllByRole("listitem")).toHaveLength(0);
  expect(screen.queryByRole("button", { name: /Drop a video/ })).not.toBeInTheDocument();
});

test("the tools warning shows only when the tools are known to be missing, and the app's error shows", async () => {
  const store = await ready_store();
  const { rerender } = render(<HomeView {...props(store, { sidecarsOk: null })} />);
  expect(screen.queryByText(/bundled video tools/)).not.toBeInTheDocument();
  rerender(<HomeView {...props(store, { sidecarsOk: false, error: "File not found: /v/a.mp4" })} />);
  expect(screen.getByText(/bundled video tools/)).toHaveTextContent(
    "The bundled video tools are missing from this build. Run ./scripts/build.sh in the project's folder and restart.",
  );
  // The shared failure text, with the machine's own words behind its details line.
  const shown = screen
    .getByText("“a.mp4” is no longer there: it may have been moved or deleted.")
    .closest("[role=alert]");
  expect(shown).toHaveClass("warn");
  expect(shown).toHaveTextContent("File not found: /v/a.mp4");
});

test("with a model downloaded, the drop zone browses by click, Enter and Space, and not while busy", async () => {
  const store = await ready_store();
  const p = props(store, { modelId: "small" });
  const { rerender } = render(<HomeView {...p} />);
  const zone = screen.getByRole("button", { name: /Drop a video/ });
  expect(zone).toHaveTextContent("Drop a videoor click to choose one");
  await userEvent.click(zone);
  await userEvent.tab();
  zone.focus();
  await userEvent.keyboard("{Enter}");
  await userEvent.keyboard(" ");
  expect(p.onBrowse).toHaveBeenCalledTimes(3);
  rerender(<HomeView {...p} busy dragging />);
  expect(zone).toHaveTextContent("Opening…");
  expect(zone).toHaveClass("dt-drop", "dragging", "busy");
  await userEvent.click(zone);
  expect(p.onBrowse).toHaveBeenCalledTimes(3);
  expect(screen.getByText(/^Using/)).toHaveTextContent("Using Small");
});

test("recent items open, a missing one is disabled and tagged, and Clear clears", async () => {
  const store = await ready_store();
  const recents: RecentItem[] = [
    { path: "/p/talk.qlproj", name: "talk.qlproj", isProject: true, openedAt: "", exists: true },
    { path: "/v/gone.mp4", name: "gone.mp4", isProject: false, openedAt: "", exists: false },
  ];
  const p = props(store, { recents, modelId: "small" });
  render(<HomeView {...p} />);
  const list = within(screen.getByRole("region", { name: "Recent" }));
  await userEvent.click(list.getByRole("button", { name: "talk.qlproj" }));
  expect(p.onOpenRecent).toHaveBeenCalledWith("/p/talk.qlproj", true);
  const gone = list.getByRole("button", { name: /^gone\.mp4/ });
  expect(gone).toBeDisabled();
  expect(gone).toHaveClass("dt-recent", "missing");
  expect(gone).toHaveAttribute("title", "Moved or deleted: /v/gone.mp4");
  expect(within(gone).getByText("missing")).toHaveClass("dt-recent-missing");
  await userEvent.click(list.getByRole("button", { name: "Clear" }));
  expect(p.onClearRecents).toHaveBeenCalled();
});

test("the footer's links open the batch view and a project, and toggle the full model list", async () => {
  const store = await ready_store();
  const p = props(store, { modelId: "medium" });
  render(<HomeView {...p} />);
  expect(screen.queryByRole("region", { name: "Recent" })).not.toBeInTheDocument();
  expect(screen.getByText(/^Using/)).toHaveTextContent("Using Medium");
  await userEvent.click(screen.getByRole("button", { name: "Batch…" }));
  await userEvent.click(screen.getByRole("button", { name: "Open a project…" }));
  expect(p.onOpenBatch).toHaveBeenCalled();
  expect(p.onOpenProject).toHaveBeenCalled();
  await userEvent.click(screen.getByRole("button", { name: "Change model" }));
  const models = within(screen.getByRole("region", { name: "Speech models" }));
  expect(models.getAllByRole("listitem")).toHaveLength(8);
  await userEvent.click(models.getByTitle("Use this model"));
  expect(p.onModelId).toHaveBeenCalledWith("small");
  await userEvent.click(screen.getByRole("button", { name: "Hide models" }));
  expect(screen.queryByRole("region", { name: "Speech models" })).not.toBeInTheDocument();
});

test("an id that no listed model has is shown as it is", async () => {
  const store = await ready_store();
  render(<HomeView {...props(store, { modelId: "custom-7" })} />);
  expect(screen.getByText(/^Using/)).toHaveTextContent("Using custom-7");
});
