"""axe-core's accessibility rules on the page as it shows now. The page's policy refuses inline
scripts, so axe's source (the npm package pinned in ui/package.json) goes in through
WebDriver. Each audit prints its counts by impact; a serious or critical finding fails it."""

import os

from harness import ROOT, check, expect

AXE_JS = os.path.join(ROOT, "ui", "node_modules", "axe-core", "axe.min.js")
IMPACTS = ("critical", "serious", "moderate", "minor")
_source = []

RUN = """
const done = arguments[arguments.length - 1];
axe.run(document, {runOnly: {type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice']},
                   resultTypes: ['violations']})
  .then((r) => done({passed: r.passes.length,
                     found: r.violations.map((v) => ({id: v.id, impact: v.impact, nodes: v.nodes.length,
                                                      targets: v.nodes.slice(0, 3).map((n) => n.target.join(' ')),
                                                      summary: v.nodes[0] ? v.nodes[0].failureSummary : ''}))}),
        (e) => done({passed: 0, found: [{id: 'axe-error', impact: 'critical', nodes: 0, targets: [], summary: String(e)}]}));
"""


SETTLED = """
const done = arguments[0], until = performance.now() + 2000;
const fading = () => typeof CSSTransition !== 'undefined'
  && document.getAnimations().some((a) => a instanceof CSSTransition && a.playState === 'running');
(function wait() { if (!fading() || performance.now() > until) done(true); else setTimeout(wait, 20); })();
"""


def audit(s, prefix, screen, settle=False):
    """Runs axe on the shown page; prints and returns the counts; fails on serious or critical."""
    if not _source:
        with open(AXE_JS, encoding="utf-8") as f:
            _source.append(f.read())
    if not s.execute_script("return typeof window.axe === 'object'"):
        s.execute_script(_source[0] + "\nreturn true;")
    s.set_script_timeout(60)
    # Colours read half way through a hover's fade are no state a page rests in.
    if settle:
        s.execute_async_script(SETTLED)
    result = s.execute_async_script(RUN)
    found = result["found"]
    counts = {i: sum(v["nodes"] for v in found if v["impact"] == i) for i in IMPACTS}
    print(f"[{prefix}] axe {screen}: " + ", ".join(f"{counts[i]} {i}" for i in IMPACTS)
          + f" ({result['passed']} rules passed)", flush=True)
    for v in found:
        print(f"[{prefix}]   {v['impact']} {v['id']} x{v['nodes']}: {'; '.join(v['targets'])}", flush=True)
    bad = [v for v in found if v["impact"] in ("critical", "serious")]
    expect(not bad, f"{screen}: " + " | ".join(f"{v['id']} at {v['targets']}: {v['summary']}" for v in bad))
    return counts


def audited(s, prefix, screen):
    """The audit as a check of its own, named after the screen."""
    check(f"axe finds nothing serious or critical on {screen}")(lambda: audit(s, prefix, screen) and None)()
