"""The batch queue in the real window: videos dropped on it, run with the tests' speech
model, outputs checked with ffprobe, and a stop in the middle of an export.

Run inside a private session bus and X server (scripts/test.d/batch.sh does that).
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from harness import (  # noqa: E402
    APP, ARTIFACTS, PREFIX, ROOT, By, Keys, Session, WebDriverError, call, check, expect, finish, fresh_env,
    install_test_model, screenshot, wait_loaded,
)
from axe import audit, audited  # noqa: E402

PREFIX[0] = "batch"
BIN = os.path.join(ROOT, "build", "bin")

ROWS = """
return [...document.querySelectorAll('li.dt-job')].map((li) => ({
  path: li.querySelector('.dt-job-name').title,
  status: [...li.classList].find((c) => c.startsWith('status-')).slice(7),
  text: li.innerText.replace(/\\s+/g, ' ').trim(),
  progress: Number(li.querySelector('[role=progressbar]')?.getAttribute('aria-valuenow') ?? -1),
}));
"""


def clip(path, seconds, audio=True):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    args = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
            "-i", f"testsrc=size=320x240:rate=30:duration={seconds}"]
    if audio:
        args += ["-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}", "-c:a", "aac", "-shortest"]
    args += ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path]
    subprocess.run(args, check=True, timeout=120)
    return path


def streams(path):
    out = subprocess.run([os.path.join(BIN, "ffprobe"), "-v", "error", "-show_streams", "-show_format", "-of", "json", path],
                         check=True, capture_output=True, timeout=30).stdout
    return json.loads(out)


def click(s, xpath):
    s.find_element(By.XPATH, xpath).click()


def button(label, exact=True):
    test = f"normalize-space()='{label}'" if exact else f"starts-with(normalize-space(), '{label}')"
    return f"//button[{test}]"


def drop(s, paths):
    got = call(s, "shell:event.emit", {"event": "drag://drop", "payload": {"paths": paths, "position": {"x": 10, "y": 10}}})
    expect(got[0], f"drop: {got}")


def rows(s):
    return s.execute_script(ROWS)


def wait_idle(s, timeout):
    """Waits until the run has ended (Start shows again) and returns the rows."""
    s.wait_for(
        "return !![...document.querySelectorAll('button')].find((b) => b.textContent.startsWith('Start ('))",
        timeout=timeout, what="the run to end",
    )
    return rows(s)


def by_path(rs, path):
    hit = [r for r in rs if r["path"] == path]
    expect(len(hit) == 1, f"no single row for {path}: {rs}")
    return hit[0]


@check("dropped videos show the batch view with one waiting row each")
def dropped(s, clips):
    drop(s, clips)
    s.wait_for("return document.querySelector('.dt-batch h1')?.textContent === 'Batch' &&"
               f" document.querySelectorAll('li.dt-job').length === {len(clips)}", what="the batch view with its rows")
    rs = rows(s)
    expect([r["path"] for r in rs] == clips, f"rows {rs}")
    expect(all(r["status"] == "queued" and r["text"].startswith(os.path.basename(r["path"]) + " Waiting") for r in rs), f"rows {rs}")
    # Start waits for the model list to show the installed model.
    s.wait_for(f"return !document.evaluate(\"{button('Start (3)')}\", document, null, 9, null).singleNodeValue?.disabled",
               what="Start (3) to be enabled")


@check("a run skips the silent clip and exports the two others beside their sources")
def first_run(s, talk_a, silent, talk_b):
    # The tests' model finds its one word quickly only when told the language.
    click(s, '//select[@id="batch-language"]/option[@value="en"]')
    expect(s.execute_script("return document.getElementById('batch-language').value") == "en", "language not chosen")
    click(s, button("Start (3)"))
    s.wait_for("return !!document.evaluate(\"//button[normalize-space()='Stop']\", document, null, 9, null).singleNodeValue",
               what="Stop while running")
    expect(s.execute_script("return document.getElementById('batch-model').disabled && document.getElementById('batch-language').disabled"),
           "settings stay enabled while running")
    rs = wait_idle(s, 400)
    skipped = by_path(rs, silent)
    expect(skipped["status"] == "skipped" and "Skipped" in skipped["text"] and "No audio track to transcribe." in skipped["text"],
           f"silent clip {skipped}")
    for src in (talk_a, talk_b):
        r = by_path(rs, src)
        expect(r["status"] == "done" and " Done · " in r["text"] and "Reveal" in r["text"], f"row {r}")
        out = os.path.join(os.path.dirname(src), "talk-captioned.mp4")
        expect(os.path.isfile(out), f"no output beside {src}")
        info = streams(out)
        kinds = {st["codec_type"]: st for st in info["streams"]}
        expect(kinds.get("video", {}).get("codec_name") == "h264", f"{out}: {info['streams']}")
        expect((kinds["video"]["width"], kinds["video"]["height"]) == (320, 240), f"{out} size {kinds['video']}")
        expect(kinds.get("audio", {}).get("codec_name") == "aac", f"{out} without its audio: {info['streams']}")
        expect(abs(float(info["format"]["duration"]) - 3.0) < 0.5, f"{out} lasts {info['format']['duration']}")
    expect(not os.path.exists(os.path.join(os.path.dirname(silent), "silent-captioned.mp4")), "the silent clip was exported")
    count = s.execute_script("return document.querySelector('.dt-batch-count')?.textContent")
    expect(count == "2 done, 1 skipped · 3 total", f"count line {count!r}")


@check("the rows' status labels, bars and buttons line up from row to row")
def columns_line_up(s):
    edges = s.execute_script("""
const x = (sel, side) => [...document.querySelectorAll('li.dt-job ' + sel)].map((e) => Math.round(e.getBoundingClientRect()[side]));
return {status: x('.dt-job-status', 'left'), progress: x('.dt-job-progress', 'left'), actions: x('.dt-job-actions', 'right'),
        labels: [...document.querySelectorAll('li.dt-job .dt-job-status')].map((e) => e.textContent)};
""")
    expect(len(set(edges["labels"])) > 1, f"every row says the same: {edges['labels']}")
    for column in ("status", "progress", "actions"):
        expect(len(edges[column]) >= 3 and len(set(edges[column])) == 1, f"the {column} column's edges {edges}")


@check("Stop during an export cancels that job, leaves the rest waiting and no partial file")
def stopped_run(s, long_clip, talk_a):
    click(s, button("Clear finished"))
    s.wait_for("return document.querySelectorAll('li.dt-job').length === 0 && !!document.querySelector('.dt-batch-empty')",
               what="the empty queue")
    drop(s, [long_clip, talk_a])
    s.wait_for("return document.querySelectorAll('li.dt-job').length === 2", what="two rows")
    folder = os.path.dirname(long_clip)
    click(s, button("Start (2)"))
    # The tests' model is slow on a busy machine; Stop must land in the export, not before it.
    deadline = time.time() + 420
    writing = None
    while writing is None:
        # A page busy drawing export frames may miss one script call; ask again.
        try:
            r = by_path(rows(s), long_clip)
        except WebDriverError:
            expect(time.time() < deadline, "the rows could not be read while the long clip ran")
            time.sleep(0.2)
            continue
        if r["status"] == "exporting" and r["progress"] >= 10:
            writing = sorted(set(os.listdir(folder)) - {"long.mp4"})
        else:
            expect(r["status"] in ("reading", "transcribing", "exporting"), f"long clip ended before its export: {r}")
            expect(time.time() < deadline, f"the long clip did not reach its export in time: {r}")
            time.sleep(0.05)
    click(s, button("Stop"))
    rs = wait_idle(s, 120)
    long_row, waiting = by_path(rs, long_clip), by_path(rs, talk_a)
    expect(long_row["status"] == "cancelled" and "Cancelled" in long_row["text"], f"long clip {long_row}")
    expect(waiting["status"] == "queued" and "Waiting" in waiting["text"], f"other clip {waiting}")
    expect(len(writing) == 1 and writing[0].endswith(".mp4"), f"files beside the source while exporting: {writing}")
    # The back end removes the cancelled job's file once its ffmpeg has been stopped.
    left = []
    for _ in range(50):
        left = sorted(set(os.listdir(folder)) - {"long.mp4"})
        if not left:
            break
        time.sleep(0.1)
    expect(not left, f"partial output left behind: {left}")


@check("a job beside a read-only source fails with the shared text, wrapped in full, its details reached by the keyboard")
def readonly_row(s, work):
    folder = os.path.join(work, "ro")
    os.makedirs(folder, exist_ok=True)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m", "tmpfs", folder], capture_output=True).returncode != 0:
        return "mounting a tmpfs needs root here"
    try:
        source = clip(os.path.join(folder, "talk.mp4"), 3)
        subprocess.run(["mount", "-o", "remount,ro", folder], check=True, capture_output=True)
        click(s, button("Clear finished"))
        s.wait_for("return document.querySelectorAll('li.dt-job').length <= 1", what="the finished rows to go")
        for r in rows(s):
            click(s, f"//button[@aria-label='Remove {os.path.basename(r['path'])}']")
        drop(s, [source])
        s.wait_for("return document.querySelectorAll('li.dt-job').length === 1", what="the read-only row")
        click(s, button("Start (1)"))
        r = by_path(wait_idle(s, 400), source)
        text = "The export could not be written to that folder. Choose a folder you may write to, then try again."
        expect(r["status"] == "failed" and text in r["text"], f"row {r}")
        box = s.execute_script("""
const e = document.querySelector('li.dt-job .dt-job-error');
const t = e.querySelector('.dt-failure-text');
return {title: e.getAttribute('title'), clipped: t.scrollWidth > t.clientWidth, lines: Math.round(t.getBoundingClientRect().height
  / parseFloat(getComputedStyle(t).lineHeight || '14')), wrap: getComputedStyle(t).whiteSpace};""")
        expect(box["title"] is None and not box["clipped"] and box["wrap"] == "normal", f"the error is cut: {box}")
        summary = s.find_element(By.CSS_SELECTOR, "li.dt-job .dt-failure-details summary")
        s.execute_script("arguments[0].focus()", summary)
        expect(s.execute_script("return document.activeElement.tagName") == "SUMMARY", "the details line takes no focus")
        summary.send_keys(Keys.ENTER)
        s.wait_for("return document.querySelector('li.dt-job details').open", timeout=5, what="the details to open")
        details = s.find_element(By.CSS_SELECTOR, "li.dt-job .dt-failure-details p").text
        expect("Read-only file system" in details, f"details {details!r}")
        screenshot(os.path.join(ARTIFACTS, "batch-readonly-row.png"))
        audit(s, "batch", "a failed row with its details open, light")
    finally:
        subprocess.run(["umount", folder], capture_output=True)


@check("in the dark appearance, waiting rows and the update card pass axe; Escape dismisses the card, then leaves batch")
def dark_queue_and_card(s, clips, loaded):
    drop(s, clips)
    s.wait_for(f"return document.querySelectorAll('li.dt-job').length === {len(clips)}", what="the waiting rows")
    expect(s.execute_script("return document.activeElement.textContent") == "Batch", "the batch heading has no focus")
    # After the silent check, whose failure would put the card away again.
    time.sleep(max(0.0, loaded + 6.5 - time.time()))
    got = call(s, "shell:event.emit", {"event": "menu://check-updates", "payload": None})
    expect(got[0], f"emit: {got}")
    s.wait_for("return document.querySelector('.dt-update-title')?.textContent === 'Update failed'", timeout=30,
               what="the failed check's card")
    s.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)))")
    time.sleep(0.5)
    screenshot(os.path.join(ARTIFACTS, "batch-dark-card.png"))
    audit(s, "batch", "batch with waiting rows and the update card, dark")
    s.execute_script("document.querySelector('.dt-update-actions button').focus()")
    s.switch_to.active_element.send_keys(Keys.ESCAPE)
    s.wait_for("return !document.querySelector('.dt-update')", timeout=5, what="the card to go")
    expect(s.execute_script("return document.activeElement.textContent") == "Batch", "the focus did not go back to the heading")
    s.switch_to.active_element.send_keys(Keys.ESCAPE)
    s.wait_for("return !!document.querySelector('.dt-drop')", timeout=5, what="home after Escape")


def main():
    if not os.path.exists(APP):
        print(f"[batch] FAIL {APP} is missing (build first)")
        return 1
    os.makedirs(ARTIFACTS, exist_ok=True)
    work = tempfile.mkdtemp(prefix="quillet-batch-")
    env, home = fresh_env(work)
    install_test_model(home)
    # Two videos of the same name in different folders, and one without sound.
    talk_a = clip(os.path.join(work, "a", "talk.mp4"), 3)
    silent = clip(os.path.join(work, "silent", "silent.mp4"), 2, audio=False)
    talk_b = clip(os.path.join(work, "b", "talk.mp4"), 3)
    long_clip = clip(os.path.join(work, "c", "long.mp4"), 30)
    try:
        s = Session(APP, env=env, log_path=os.path.join(ARTIFACTS, "batch-webdriver.log"))
        try:
            wait_loaded(s)
            dropped(s, [talk_a, silent, talk_b])
            first_run(s, talk_a, silent, talk_b)
            columns_line_up(s)
            s.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)))")
            time.sleep(1)
            screenshot(os.path.join(ARTIFACTS, "batch-queue.png"))
            audited(s, "batch", "batch with finished rows, light")
            stopped_run(s, long_clip, talk_a)
            readonly_row(s, work)
        finally:
            s.quit()
        # Nothing answers on port 1, so a check from the menu ends on the card "Update failed".
        dark = dict(env, GTK_THEME="Adwaita:dark", QUILLET_UPDATER_ENDPOINT="http://127.0.0.1:1/latest.json")
        s = Session(APP, env=dark, log_path=os.path.join(ARTIFACTS, "batch-webdriver-dark.log"))
        try:
            wait_loaded(s)
            dark_queue_and_card(s, [talk_a, long_clip], time.time())
        finally:
            s.quit()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
