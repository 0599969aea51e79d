import { render, waitFor } from "@testing-library/react";
import { useMenuEvents, type MenuHandlers } from "./menu_events";
import { install_fake_backend } from "../../testing/fake_backend";

function Listener({ handlers }: { handlers: MenuHandlers }) {
  useMenuEvents(handlers);
  return null;
}

test("ten subscriptions made once, each running the latest handlers, all ended on unmount", async () => {
  const backend = install_fake_backend({});
  const subscribed: string[] = [];
  const listen = backend.listenerCount;
  const first = vi.fn();
  const second = vi.fn();
  const { rerender, unmount } = render(<Listener handlers={{ settings: first }} />);
  await waitFor(() => expect(listen("menu://check-updates")).toBe(1));
  // The ten menu items, in alphabetical order.
  const ids = [
    "check-updates",
    "close-video",
    "export-mp4",
    "export-srt",
    "export-vtt",
    "open-project",
    "open-video",
    "save-project",
    "save-project-as",
    "settings",
  ];
  for (const id of ids) if (listen(`menu://${id}`) === 1) subscribed.push(id);
  expect(subscribed).toEqual(ids);

  rerender(<Listener handlers={{ settings: second }} />);
  backend.emit("menu://settings");
  backend.emit("menu://export-mp4");
  expect(first).not.toHaveBeenCalled();
  expect(second).toHaveBeenCalledTimes(1);
  expect(listen("menu://settings")).toBe(1);

  unmount();
  for (const id of ids) expect(listen(`menu://${id}`)).toBe(0);
});

test("a subscription established after the component went away is ended at once", async () => {
  const backend = install_fake_backend({});
  const { unmount } = render(<Listener handlers={{}} />);
  unmount();
  await new Promise((r) => setTimeout(r, 0));
  expect(backend.listenerCount("menu://open-video")).toBe(0);
});
