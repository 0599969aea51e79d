import type { CSSProperties, ReactNode } from "react";

const FILL: CSSProperties = { position: "absolute", inset: 0, width: "100%", height: "100%" };

// A layer that fills the whole frame.
export function Fill(props: { style?: CSSProperties; className?: string; children?: ReactNode }) {
  return (
    <div className={props.className} style={{ ...FILL, ...props.style }}>
      {props.children}
    </div>
  );
}
