"""The page script that times a committed line edit: armed before the edit, it takes the
time of the Enter that commits it and, once the preview's captions show the edited word,
runs `then` (which has t0 and `committed`, the milliseconds until then) to set window.__lag."""


def enter_lag_script(then):
    return """
const [word] = arguments;
window.__lag = null;
const frame = document.querySelector('.preview-frame');
let t0 = null;
const onKey = (e) => { if (e.key === 'Enter' && !e.shiftKey) t0 = performance.now(); };
document.addEventListener('keydown', onKey, true);
const obs = new MutationObserver(() => {
  if (t0 === null || !frame.innerText.includes(word)) return;
  obs.disconnect();
  document.removeEventListener('keydown', onKey, true);
  const committed = performance.now() - t0;
  %s
});
obs.observe(frame, {subtree: true, childList: true, characterData: true});
""" % then
