// How the editor shows a video's length.

// Whole seconds as minutes and two-digit seconds, with no hours: 3725 is 62:05.
export function format_duration(seconds: number): string {
  const s = Math.round(seconds);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}
