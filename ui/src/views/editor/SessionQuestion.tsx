// The questions asked before work would be lost: leaving an editor with unsaved changes or a
// running export, and transcribing anew over corrected words. A modal box over the window, as GNOME asks.

import type { Answer, EditorSession, LeavePurpose, Question } from "../../stores/editor_session";
import { useStore } from "../../stores/state";
import { QuestionBox } from "../app/QuestionBox";
import { base_name } from "../../stores/file_names";

// How each question ends, by where the user is going.
const GOING: Record<LeavePurpose, { save: string; stop: string }> = {
  close: { save: "before closing?", stop: "and close it?" },
  open: { save: "before opening another file?", stop: "and open another file?" },
  settings: { save: "before going to Settings?", stop: "and go to Settings?" },
  restart: { save: "before restarting?", stop: "and restart?" },
};

interface Asked {
  title: string;
  body?: string;
  buttons: [Answer, string][];
  destructive?: Answer;
}

const QUESTIONS: Record<Question, (name: string, going: LeavePurpose) => Asked> = {
  leave: (name, going) => ({
    title: `Save changes to “${name}” ${GOING[going].save}`,
    body: "If you don’t save, your corrections to the transcript and your style changes will be lost.",
    buttons: [
      ["cancel", "Cancel"],
      ["discard", "Discard"],
      ["save", "Save"],
    ],
    destructive: "discard",
  }),
  retranscribe: () => ({
    title: "Transcribe again? Your corrections will be replaced.",
    buttons: [
      ["cancel", "Cancel"],
      ["transcribe", "Transcribe"],
    ],
  }),
  // Cancel keeps the editor and its export running.
  "stop-export": (name, going) => ({
    title: `Stop exporting “${name}” ${GOING[going].stop}`,
    body: "The video being exported is not finished; its partial file will be removed.",
    buttons: [
      ["cancel", "Cancel"],
      ["stop", "Stop Export"],
    ],
  }),
};

export function SessionQuestion({ session }: { session: EditorSession }) {
  const { question, leaveFor } = useStore(session);
  if (!question) return null;
  const { title, body, buttons, destructive } = QUESTIONS[question](base_name(session.path), leaveFor);
  return (
    <QuestionBox
      title={title}
      body={body}
      buttons={buttons}
      destructive={destructive}
      onAnswer={(a) => session.reply(a)}
    />
  );
}
