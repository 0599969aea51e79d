// How the interface reads a failed call: its text, and whether the user stopped it.

// The text a failure shows: an Error's message, anything else as text.
export function error_text(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

// The back end fails a stopped call with "Cancelled"; the interface's own stopped work
// throws an error whose name says so (ExportCancelled).
export function is_cancelled(err: unknown): boolean {
  return String(err).includes("Cancelled");
}
