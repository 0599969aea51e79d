// The questions asked before work would be lost: leaving an editor with unsaved changes, and
// transcribing anew over corrected words. A modal box over the window, as GNOME asks.

import type { Answer, EditorSession } from "../../stores/editor_session";
import { useStore } from "../../stores/state";
import { useModal } from "../app/modal";
import { base_name } from "./names";

export function SessionQuestion({ session }: { session: EditorSession }) {
  const { question } = useStore(session);
  const { box, first } = useModal(question !== null, () => session.reply("cancel"));
  if (!question) return null;

  const title =
    question === "leave"
      ? `Save changes to “${base_name(session.path)}” before closing?`
      : "Transcribe again? Your corrections will be replaced.";
  const buttons: [Answer, string][] =
    question === "leave"
      ? [
          ["cancel", "Cancel"],
          ["discard", "Discard"],
          ["save", "Save"],
        ]
      : [
          ["cancel", "Cancel"],
          ["transcribe", "Transcribe"],
        ];
  return (
    <div className="dt-question-backdrop">
      <div ref={box} className="dt-question" role="alertdialog" aria-modal="true" aria-labelledby="dt-question-title">
        <p id="dt-question-title" className="dt-question-title">
          {title}
        </p>
        <div className="dt-question-buttons">
          {buttons.map(([answer, label], i) => (
            <button
              key={answer}
              type="button"
              className={i === buttons.length - 1 ? "btn primary" : "btn"}
              ref={i === buttons.length - 1 ? first : undefined}
              onClick={() => session.reply(answer)}
            >
              {label}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
