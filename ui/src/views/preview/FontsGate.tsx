import { type ReactNode, useEffect, useState } from "react";
import { useRenderHolds } from "../../player";

interface FontsReadiness {
  ready?: Promise<unknown>;
}

function document_fonts(): { ready: Promise<unknown> } | undefined {
  if (typeof document === "undefined") return undefined;
  const ready = (document as { fonts?: FontsReadiness }).fonts?.ready;
  return ready ? { ready } : undefined;
}

// Holds the captions back until the document's fonts are ready (loaded or failed), so no
// frame is drawn, measured or laid out with a fallback face.
export function FontsGate(props: { children: ReactNode; fallback?: ReactNode }) {
  const holds = useRenderHolds();
  const [ready, setReady] = useState(() => document_fonts() === undefined);

  useEffect(() => {
    const fonts = document_fonts();
    if (!fonts) return;
    const handle = holds.hold("Waiting for fonts");
    let live = true;
    const open = () => {
      if (!live) return;
      setReady(true);
      holds.release(handle);
    };
    fonts.ready.then(open, open);
    return () => {
      // A gate removed before the fonts are ready shows nothing later; its hold goes with it.
      live = false;
      holds.release(handle);
    };
  }, [holds]);

  return <>{ready ? props.children : (props.fallback ?? null)}</>;
}
