// A question in a modal box over the window, as GNOME asks: the last answer is the default,
// the first is what Escape gives; what is at stake stands below the heading, and the answer
// that loses work is marked.

import { useModal } from "./modal";

export function QuestionBox<A extends string>({
  title,
  body,
  buttons,
  destructive,
  onAnswer,
}: {
  title: string;
  body?: string;
  buttons: [A, string][];
  destructive?: A;
  onAnswer: (answer: A) => void;
}) {
  const { box, first } = useModal(true, () => onAnswer(buttons[0][0]));
  return (
    <div className="dt-question-backdrop">
      <div
        ref={box}
        className="dt-question"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="dt-question-title"
        aria-describedby={body ? "dt-question-body" : undefined}
      >
        <p id="dt-question-title" className="dt-question-title">
          {title}
        </p>
        {body && (
          <p id="dt-question-body" className="dt-question-body">
            {body}
          </p>
        )}
        <div className="dt-question-buttons">
          {buttons.map(([answer, label], i) => (
            <button
              key={answer}
              type="button"
              className={i === buttons.length - 1 ? "btn primary" : answer === destructive ? "btn destructive" : "btn"}
              ref={i === buttons.length - 1 ? first : undefined}
              onClick={() => onAnswer(answer)}
            >
              {label}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
