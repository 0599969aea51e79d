"""The page boundary in the real window: what a page that is not our own receives.

Run inside a private session bus and X server (scripts/test.d/boundary.sh does that).
"""

import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from harness import (  # noqa: E402
    APP, ARTIFACTS, PREFIX, Session, check, expect, finish, fresh_env, screenshot, wait_loaded,
)

PREFIX[0] = "boundary"

FOREIGN_PAGE = "<!doctype html><title>elsewhere</title><p>elsewhere</p>"

# Stands in for our page's bridge, so that anything the shell pushes into the page is seen.
RECORD = """
window.__got = [];
window.__QUILLET__ = {emit: (e, p) => window.__got.push(["event", e, p]),
                      channel: (id, m) => window.__got.push(["channel", id, m])};
"""


def serve_foreign_page():
    class Page(http.server.BaseHTTPRequestHandler):
        def do_GET(self):  # noqa: N802
            body = FOREIGN_PAGE.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *a):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def activate(action, param):
    subprocess.run(
        ["gdbus", "call", "--session", "--dest", "com.quillet.desktop", "--object-path", "/com/quillet/desktop",
         "--method", "org.gtk.Actions.Activate", action, f"[<{param}>]", "{}"],
        check=True, capture_output=True, timeout=10,
    )


def push_menu_and_drop(dropped):
    activate("menu", "'export-vtt'")
    activate("automation-drop", "[" + ", ".join(f"'{p}'" for p in dropped) + "]")


def go_home(s):
    s.get("app://localhost/index.html")
    wait_loaded(s)


@check("our own page is given the file server's address and token")
def own_page_has_file_base(s):
    base = s.execute_script("return window.__QUILLET_SHELL__ && window.__QUILLET_SHELL__.fileBase")
    expect(isinstance(base, str) and base.startswith("http://127.0.0.1:") and len(base.rsplit("/", 2)[1]) == 32,
           f"fileBase {base!r}")


@check("a page from elsewhere gets neither the file server's address nor any event")
def foreign_pages(s, http_origin, dropped):
    pages = [("data:", "data:text/html," + FOREIGN_PAGE), ("http:", http_origin + "/page.html")]
    for protocol, url in pages:
        s.get(url)
        s.wait_for(f"return document.readyState === 'complete' && location.protocol === '{protocol}'",
                   what=f"the {protocol} page")
        shell = s.execute_script("return typeof window.__QUILLET_SHELL__ === 'undefined' ? null : window.__QUILLET_SHELL__")
        expect(shell is None, f"the {protocol} page was given {shell}")
        s.execute_script(RECORD)
        push_menu_and_drop(dropped)
        time.sleep(1.5)
        got = s.execute_script("return window.__got")
        expect(got == [], f"the {protocol} page received {got}")
    go_home(s)


@check("menu events and file drops with their paths still reach our own page")
def own_page_events(s, dropped):
    s.execute_script(
        "window.__got = []; const o = window.__QUILLET__.emit;"
        "window.__QUILLET__.emit = (e, p) => { window.__got.push([e, p]); o(e, p); };"
    )
    push_menu_and_drop(dropped)
    s.wait_for("return window.__got.length >= 2", timeout=10, what="the menu event and the drop")
    got = s.execute_script("return window.__got")
    expect(got == [["menu://export-vtt", None], ["drag://drop", {"paths": dropped, "position": {"x": 10, "y": 10}}]],
           f"events {got}")


def main():
    if not os.path.exists(APP):
        print(f"[boundary] FAIL {APP} is missing (build first)")
        return 1
    os.makedirs(ARTIFACTS, exist_ok=True)
    work = tempfile.mkdtemp(prefix="quillet-boundary-")
    env, home = fresh_env(work)
    # Not a video, so our page's drop handling leaves it alone.
    dropped = [os.path.join(home, "private notes.txt")]
    foreign = serve_foreign_page()
    try:
        s = Session(APP, env=env, log_path=os.path.join(ARTIFACTS, "webdriver-boundary.log"))
        try:
            wait_loaded(s)
            own_page_has_file_base(s)
            foreign_pages(s, f"http://127.0.0.1:{foreign.server_address[1]}", dropped)
            own_page_events(s, dropped)
            s.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)))")
            time.sleep(1)
            screenshot(os.path.join(ARTIFACTS, "boundary-home.png"))
        finally:
            s.quit()
    finally:
        foreign.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
