// Stand-ins for the views that are not built yet. Each says so plainly; none pretends
// that work was done.

// The update banner shows only when an update is found; until the checker exists, never.
export function UpdateBannerPlaceholder() {
  return null;
}

export function BatchPlaceholder({ paths, onBack }: { paths: string[]; onBack: () => void }) {
  return (
    <section className="dt-placeholder" aria-label="Batch queue">
      <button className="btn ghost topbar-btn" onClick={onBack}>
        ‹ Back
      </button>
      <p>The batch queue is not built yet. Videos handed to it:</p>
      <ul>
        {paths.map((p) => (
          <li key={p}>{p}</li>
        ))}
      </ul>
    </section>
  );
}

