"""The application's accessibility tree as a screen reader hears it, read over AT-SPI (Debian's
python3-gi and gir1.2-atspi-2.0; the suites' private session bus starts the accessibility bus).

The reading runs in a process of its own: the AT-SPI library ends its process when it cannot
reach the accessibility bus, which must fail one check, not the suite.
"""

import json
import subprocess
import sys
import time

LIMIT = 60


def _read(pids):
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib

    def walk(node, depth=0):
        if node is None or depth > LIMIT:
            return
        try:
            attrs = dict(node.get_attributes() or {})
            yield {"role": node.get_role_name(), "name": node.get_name() or "",
                   "description": node.get_description() or "", "attributes": attrs}
            count = node.get_child_count()
        except GLib.Error:
            return
        for i in range(count):
            try:
                child = node.get_child_at_index(i)
            except GLib.Error:
                continue
            yield from walk(child, depth + 1)

    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() in pids:
                return list(walk(app))
        except GLib.Error:
            pass
    return None


def warm_up(timeout=60):
    """Starts the accessibility bus and its registry before the application does, so that the
    application finds them ready; true once the desktop answers."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            got = subprocess.run([sys.executable, __file__, "--desktop"], capture_output=True, text=True, timeout=40)
            if got.returncode == 0:
                return True
        except subprocess.TimeoutExpired:
            pass
        time.sleep(1)
    return False


def tree(pids, timeout=60):
    """Every object of the application whose process is one of `pids`: role, name, description
    and attributes, depth first."""
    deadline = time.time() + timeout
    last = ""
    while time.time() < deadline:
        try:
            got = subprocess.run([sys.executable, __file__, *map(str, pids)], capture_output=True, text=True, timeout=40)
            if got.returncode == 0 and got.stdout.strip() not in ("", "null"):
                return json.loads(got.stdout)
            last = got.stderr[-400:]
        except subprocess.TimeoutExpired:
            last = "the reading timed out"
        time.sleep(1)
    raise AssertionError(f"no accessible application for the processes {pids}: {last}")


if __name__ == "__main__":
    if sys.argv[1:] == ["--desktop"]:
        import gi

        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi

        Atspi.get_desktop(0).get_child_count()
        sys.exit(0)
    print(json.dumps(_read({int(p) for p in sys.argv[1:]})))
