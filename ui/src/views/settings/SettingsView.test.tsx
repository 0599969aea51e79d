import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { SettingsView } from "./SettingsView";
import { ModelsStore } from "../../stores/models";
import { StateHolder } from "../../stores/state";
import { BUILTIN_PRESETS, type CaptionPreset } from "../../captions/style";
import { install_fake_backend } from "../../testing/fake_backend";
import { catalogue } from "../../testing/models";

function facts() {
  const list = screen.getByRole("region", { name: "Storage" }).querySelector("dl")!;
  return [...list.children].map((e) => e.textContent);
}

test("on a fresh installation the storage facts read 0 of 8 models and 0 B", async () => {
  install_fake_backend({ list_models: () => catalogue(), models_disk_usage: () => 0 });
  const store = new ModelsStore();
  await waitFor(() => expect(store.models).toHaveLength(8));
  const onClose = vi.fn();
  render(
    <SettingsView
      models={store}
      presets={new StateHolder({ custom: [] as CaptionPreset[] })}
      modelId="base"
      onModelId={() => {}}
      onClose={onClose}
    />,
  );
  expect(screen.getByRole("heading", { name: "Settings" })).toBeInTheDocument();
  expect(facts()).toEqual(["Models on disk", "0 of 8", "Space used", "0 B", "Saved presets", "0"]);
  expect(screen.getByText(/Models live in/)).toHaveTextContent(
    "Models live in your user data folder. Removing one frees its space and you can download it again at any time.",
  );
  expect(screen.queryByText(/Currently using/)).not.toBeInTheDocument();
  await userEvent.click(screen.getByRole("button", { name: "‹ Back" }));
  expect(onClose).toHaveBeenCalled();
});

test("the full list selects a downloaded model, and the facts count the disk and the user's presets", async () => {
  install_fake_backend({
    list_models: () => catalogue({ base: { downloaded: true }, "small.en": { downloaded: true } }),
    models_disk_usage: () => 635_578_000,
  });
  const store = new ModelsStore();
  await waitFor(() => expect(store.ready).toBe(true));
  const onModelId = vi.fn();
  const presets = new StateHolder({ custom: [{ ...BUILTIN_PRESETS[1], name: "Mine" }] });
  render(<SettingsView models={store} presets={presets} modelId="base" onModelId={onModelId} onClose={() => {}} />);
  const models = within(screen.getByRole("region", { name: "Speech models" }));
  expect(models.getAllByRole("listitem")).toHaveLength(8);
  expect(models.getByText(/They all run on this computer/)).toBeInTheDocument();
  await userEvent.click(models.getAllByTitle("Use this model")[1]);
  expect(onModelId).toHaveBeenCalledWith("small.en");
  expect(facts()).toEqual(["Models on disk", "2 of 8", "Space used", "636 MB", "Saved presets", "1"]);
});
