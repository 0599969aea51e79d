import type { ReactNode } from "react";

// One labelled row of a settings panel. `htmlFor` ties the label to the row's main control.
export function StyleField(props: { label: ReactNode; control: ReactNode; htmlFor?: string }) {
  return (
    <div className="field">
      <label className="field-label" htmlFor={props.htmlFor}>
        {props.label}
      </label>
      <div className="field-control">{props.control}</div>
    </div>
  );
}
