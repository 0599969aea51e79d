// A failure where the action was taken: its plain text, the ways on, and the machine's own
// words behind a details line that the keyboard and a screen reader reach.

import type { ReactNode } from "react";
import type { Failure } from "../../ipc/failure";

export function FailureNote({
  failure,
  className = "warn small",
  alert = true,
  children,
}: {
  failure: Failure;
  className?: string;
  // Off where the view announces its changes itself.
  alert?: boolean;
  children?: ReactNode;
}) {
  return (
    <div className={`${className} dt-failure`} role={alert ? "alert" : undefined}>
      <p className="dt-failure-text">{failure.text}</p>
      {failure.details && (
        <details className="dt-failure-details">
          <summary>Details</summary>
          <p>{failure.details}</p>
        </details>
      )}
      {children && <div className="dt-failure-actions">{children}</div>}
    </div>
  );
}
