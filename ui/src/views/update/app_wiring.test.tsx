import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, expect, test, vi } from "vitest";
import { App } from "../app/App";
import { install_fake_backend, type BackendCall } from "../../testing/fake_backend";
import { SILENT_UPDATE_DELAY_MS } from "../../stores/updates";

const UPDATE = { rid: 1, currentVersion: "0.2.0", version: "0.3.0", date: null, body: "Faster captions." };

async function start(check: (c: BackendCall) => unknown) {
  const backend = install_fake_backend({
    sidecars_available: () => true,
    default_model_id: () => "base",
    list_models: () => [],
    models_disk_usage: () => 0,
    list_recents: () => [],
    "shell:updater.check": check,
  });
  const view = render(<App />);
  await waitFor(() => expect(backend.listenerCount("menu://check-updates")).toBe(1));
  return { backend, view };
}

const checks = (calls: BackendCall[]) => calls.filter((c) => c.cmd === "shell:updater.check").length;

afterEach(() => vi.useRealTimers());

test("the app checks once, silently, after the delay, and shows the card first in the screen", async () => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"], shouldAdvanceTime: true });
  const { backend, view } = await start(() => UPDATE);
  expect(checks(backend.calls)).toBe(0);
  await act(async () => vi.advanceTimersByTime(SILENT_UPDATE_DELAY_MS));
  const card = (await screen.findByText("Version 0.3.0 is available")).closest("[role=status]");
  expect(view.container.querySelector(".dt-shell")?.firstElementChild).toBe(card);
  await act(async () => vi.advanceTimersByTime(10 * SILENT_UPDATE_DELAY_MS));
  expect(checks(backend.calls)).toBe(1);
});

test("the menu item checks now; OK hides the up-to-date card", async () => {
  const user = userEvent.setup();
  const { backend } = await start(() => null);
  act(() => backend.emit("menu://check-updates"));
  expect(await screen.findByText("You’re up to date")).toBeInTheDocument();
  await user.click(screen.getByRole("button", { name: "OK" }));
  expect(document.querySelector(".dt-update")).toBeNull();
});
