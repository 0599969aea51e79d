// A linear mapping of one range onto another, clamped to the output range's ends.
export function clamped_linear(
  value: number,
  input: readonly [number, number],
  output: readonly [number, number],
): number {
  const [i0, i1] = input;
  const [o0, o1] = output;
  const t = i1 === i0 ? 0 : (value - i0) / (i1 - i0);
  const clamped = Math.min(1, Math.max(0, t));
  return o0 + (o1 - o0) * clamped;
}
