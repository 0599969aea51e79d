// Keeps a failure while drawing the workspace from taking the whole window down: it says what
// happened and offers the way home.

import { Component, type ReactNode } from "react";
import { error_text } from "../../ipc/errors";

interface Props {
  onHome: () => void;
  children: ReactNode;
}

export class WorkspaceBoundary extends Component<Props, { error: string | null }> {
  state = { error: null as string | null };

  static getDerivedStateFromError(error: unknown) {
    return { error: error_text(error) };
  }

  render() {
    if (this.state.error === null) return this.props.children;
    return (
      <div className="dt-main">
        <div className="dt-workspace-failed" role="alert">
          <p className="dt-workspace-failed-title">This video could not be shown in the editor.</p>
          <p className="hint">{this.state.error}</p>
          <button type="button" className="btn" onClick={this.props.onHome}>
            Back to your videos
          </button>
        </div>
      </div>
    );
  }
}
