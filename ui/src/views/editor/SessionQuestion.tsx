// The questions asked before work would be lost: leaving an editor with unsaved changes or a
// running export, and transcribing anew over corrected words. A modal box over the window, as GNOME asks.

import type { Answer, EditorSession, Question } from "../../stores/editor_session";
import { useStore } from "../../stores/state";
import { QuestionBox } from "../app/QuestionBox";
import { base_name } from "../../stores/file_names";

const QUESTIONS: Record<Question, (name: string) => { title: string; buttons: [Answer, string][] }> = {
  leave: (name) => ({
    title: `Save changes to “${name}” before closing?`,
    buttons: [
      ["cancel", "Cancel"],
      ["discard", "Discard"],
      ["save", "Save"],
    ],
  }),
  retranscribe: () => ({
    title: "Transcribe again? Your corrections will be replaced.",
    buttons: [
      ["cancel", "Cancel"],
      ["transcribe", "Transcribe"],
    ],
  }),
  // Cancel keeps the editor and its export running.
  "stop-export": (name) => ({
    title: `Stop exporting “${name}” and close it?`,
    buttons: [
      ["cancel", "Cancel"],
      ["stop", "Stop Export"],
    ],
  }),
};

export function SessionQuestion({ session }: { session: EditorSession }) {
  const { question } = useStore(session);
  if (!question) return null;
  const { title, buttons } = QUESTIONS[question](base_name(session.path));
  return <QuestionBox title={title} buttons={buttons} onAnswer={(a) => session.reply(a)} />;
}
