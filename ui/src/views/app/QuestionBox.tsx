// A question in a modal box over the window, as GNOME asks: the last answer is the default,
// the first is what Escape gives.

import { useModal } from "./modal";

export function QuestionBox<A extends string>({
  title,
  buttons,
  onAnswer,
}: {
  title: string;
  buttons: [A, string][];
  onAnswer: (answer: A) => void;
}) {
  const { box, first } = useModal(true, () => onAnswer(buttons[0][0]));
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
