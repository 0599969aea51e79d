// Keeps a failure while drawing the workspace from taking the whole window down: it says what
// happened in plain words, keeps the script's own text behind Details, and offers the way home.

import { Component, type ReactNode } from "react";
import { error_text } from "../../ipc/errors";

interface Props {
  onHome: () => void;
  children: ReactNode;
}

export const WORKSPACE_FAILED_TITLE = "This video could not be shown in the editor.";
export const WORKSPACE_FAILED_TEXT =
  "Something went wrong while showing it. The video file and your saved projects are untouched: go back to your videos and open it again.";

export class WorkspaceBoundary extends Component<Props, { error: string | null }> {
  state = { error: null as string | null };

  static getDerivedStateFromError(error: unknown) {
    return { error: error_text(error) };
  }

  // The heading is where this screen begins for the keyboard, as the editor's title is.
  private focusHeading = (el: HTMLHeadingElement | null) => el?.focus({ preventScroll: true });

  render() {
    if (this.state.error === null) return this.props.children;
    return (
      <main className="dt-main">
        <section className="dt-workspace-failed" aria-labelledby="dt-workspace-failed-title">
          <h1
            id="dt-workspace-failed-title"
            className="dt-workspace-failed-title"
            tabIndex={-1}
            data-screen-start=""
            ref={this.focusHeading}
          >
            {WORKSPACE_FAILED_TITLE}
          </h1>
          <p className="hint">{WORKSPACE_FAILED_TEXT}</p>
          <details className="dt-workspace-failed-details">
            <summary>Details</summary>
            <p className="hint">{this.state.error}</p>
          </details>
          <button type="button" className="btn" onClick={this.props.onHome}>
            Back to your videos
          </button>
        </section>
      </main>
    );
  }
}
