"""The shell's own operations in the real window: each reads its arguments with the strict
readers the commands use, before it does anything, and answers through the JSON writer.

Run inside a private session bus and X server (scripts/test.d/operations.sh does that).
"""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import APP, ARTIFACTS, Session, call, check, expect, finish, fresh_env, wait_loaded  # noqa: E402

harness.PREFIX[0] = "operations"

RAW_CALL = """
const [cmd, args, done] = arguments;
window.webkit.messageHandlers.quillet.postMessage(JSON.stringify({cmd, args})).then(done, (e) => done("transport: " + e));
"""


@check("a missing or ill-typed argument fails the operation before it does anything")
def argument_errors(s, home):
    target = os.path.join(home, "notes.srt")
    store_file = os.path.join(home, ".local/share/com.quillet.desktop/k.json")
    cases = [
        ("fs.read_text_file", {}, "command fs.read_text_file missing required key path"),
        ("fs.write_text_file", {"path": target}, "command fs.write_text_file missing required key contents"),
        ("fs.write_text_file", {"path": target, "contents": 3},
         "invalid args `contents` for command `fs.write_text_file`: invalid type: integer `3`, expected a string"),
        ("store.set", {"path": "k.json", "key": 5, "value": 1},
         "invalid args `key` for command `store.set`: invalid type: integer `5`, expected a string"),
        ("store.get", {"path": "k.json"}, "command store.get missing required key key"),
        ("event.emit", {"payload": 1}, "command event.emit missing required key event"),
        ("opener.open_url", {"url": None},
         "invalid args `url` for command `opener.open_url`: invalid type: null, expected a string"),
        ("dialog.open", {"multiple": "yes"},
         "invalid args `multiple` for command `dialog.open`: invalid type: string \"yes\", expected a boolean"),
        ("dialog.message", {"title": "Hi"}, "command dialog.message missing required key message"),
        ("updater.download_and_install", {"rid": -1},
         "invalid args `rid` for command `updater.download_and_install`: invalid value: integer `-1`, expected u64"),
        ("automation.answer_dialogs", {"answers": "a.srt"},
         "invalid args `answers` for command `automation.answer_dialogs`: invalid type: string \"a.srt\","
         " expected a sequence"),
    ]
    for op, args, want in cases:
        got = call(s, "shell:" + op, args)
        expect(got == [False, want], f"{op} {args}: {got}")
    # A filter without its extensions is refused as a whole, with the reader's reason.
    got = call(s, "shell:dialog.save", {"filters": [{"name": "Subtitles"}]})
    expect(got[0] is False and got[1].startswith("invalid args `filters` for command `dialog.save`: ")
           and "extensions" in got[1], f"dialog.save with a bad filter: {got}")
    expect(not os.path.exists(target) and not os.path.exists(store_file), "a refused operation changed files")


@check("optional arguments may be absent or null; the dialogs still take the queued answers")
def optional_arguments(s, home):
    picked = os.path.join(home, "talk.srt")
    got = call(s, "shell:automation.answer_dialogs", {"answers": [picked, [picked, picked]]})
    expect(got == [True, None], f"answer_dialogs: {got}")
    nulls = {"title": None, "filters": None, "multiple": None, "directory": None, "defaultPath": None}
    expect(call(s, "shell:dialog.save", nulls) == [True, picked], "save with null options")
    got = call(s, "shell:dialog.open",
               {"title": "Open", "multiple": True, "filters": [{"name": "Subtitles", "extensions": ["srt", "VTT"]}]})
    expect(got == [True, [picked, picked]], f"open with options: {got}")


@check("the store and window operations answer as before")
def answers(s, home):
    store = {"path": "ops.json"}
    expect(call(s, "shell:store.load", store) == [True, None], "load")
    expect(call(s, "shell:store.get", dict(store, key="a")) == [True, None], "get of an absent key")
    expect(call(s, "shell:store.set", dict(store, key="a", value={"b": [1, 2.5, "c"]})) == [True, None], "set")
    expect(call(s, "shell:store.set", dict(store, key="n")) == [True, None], "set without a value")
    expect(call(s, "shell:store.entries", store) == [True, [["a", {"b": [1, 2.5, "c"]}], ["n", None]]], "entries")
    expect(call(s, "shell:store.delete", dict(store, key="a")) == [True, True], "delete")
    expect(call(s, "shell:store.delete", dict(store, key="a")) == [True, False], "delete again")
    expect(call(s, "shell:store.save", store) == [True, None], "save")
    # The answer's text as the bridge hands it to the page, members in their order.
    text = s.execute_async(RAW_CALL, "shell:window.inner_size", {})
    size = s.execute_script("return [outerWidth, outerHeight]")
    expect(text == f'1{{"width":{size[0]},"height":{size[1]}}}', f"inner size {text!r} for the window's {size}")
    expect(call(s, "shell:window.is_maximized") == [True, False], "is_maximized")
    expect(call(s, "shell:event.listen", {"event": "x"}) == [True, None], "listen")
    got = call(s, "shell:window.no_such_thing")
    expect(got[0] is False, f"an operation outside the table: {got}")


@check("a chosen file is written beside its namesakes without touching them")
def namesakes(s, home):
    folder = os.path.join(home, "subtitles")
    os.makedirs(folder)
    with open(os.path.join(folder, "talk.srt.tmp"), "w") as f:
        f.write("the user's own")
    victim = os.path.join(home, "victim.txt")
    with open(victim, "w") as f:
        f.write("not to be touched")
    os.symlink(victim, os.path.join(folder, "clip.vtt.tmp"))
    before = sorted(os.listdir(folder))
    for name, text in (("talk.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n"), ("clip.vtt", "WEBVTT\n")):
        path = os.path.join(folder, name)
        got = call(s, "shell:fs.write_text_file", {"path": path, "contents": text})
        expect(got == [True, None], f"write {name}: {got}")
        expect(open(path).read() == text, f"{name} holds {open(path).read()!r}")
    expect(open(os.path.join(folder, "talk.srt.tmp")).read() == "the user's own", "the user's talk.srt.tmp changed")
    expect(open(victim).read() == "not to be touched", "a link beside the file was followed")
    expect(sorted(os.listdir(folder)) == sorted(before + ["clip.vtt", "talk.srt"]),
           f"files left beside the written ones: {sorted(os.listdir(folder))}")
    store_folder = os.path.join(home, ".local/share/com.quillet.desktop")
    expect(not [n for n in os.listdir(store_folder) if n.endswith(".tmp")],
           f"the store left a temporary file: {os.listdir(store_folder)}")


@check("only the operations in the shell's tables are granted")
def grants(s, home):
    for op in ("shell.execute", "shell.spawn", "fs.remove", "fs.write_file", "fs.read_dir", "window.set_size",
               "window.close", "process.exit", "webview.create", ""):
        got = call(s, "shell:" + op)
        expect(got == [False, op + " not allowed"], f"{op!r}: {got}")
    # Granted ones get past the grant: their own argument check answers.
    for op in ("dialog.open", "fs.write_text_file", "opener.reveal_item_in_dir", "store.set",
               "updater.download", "automation.answer_dialogs"):
        got = call(s, "shell:" + op, {"path": 1, "rid": "x", "answers": 1, "multiple": 1})
        expect(got[0] is False and "not allowed" not in got[1], f"{op}: {got}")


def main():
    if not os.path.exists(APP):
        print(f"[operations] FAIL {APP} is missing (build first)")
        return 1
    os.makedirs(ARTIFACTS, exist_ok=True)
    work = tempfile.mkdtemp(prefix="quillet-operations-")
    env, home = fresh_env(work)
    try:
        s = Session(APP, env=env, log_path=os.path.join(ARTIFACTS, "webdriver-operations.log"))
        try:
            wait_loaded(s)
            argument_errors(s, home)
            optional_arguments(s, home)
            answers(s, home)
            namesakes(s, home)
            grants(s, home)
        finally:
            s.quit()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
