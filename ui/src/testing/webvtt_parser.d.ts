// The W3C WebVTT parser, as the tests use it.
declare module "webvtt-parser" {
  interface ParseResult {
    cues: { text: string; startTime: number; endTime: number }[];
    errors: { message: string; line: number }[];
  }
  const webvtt: {
    WebVTTParser: new () => { parse(input: string, mode?: "metadata" | "chapters"): ParseResult };
  };
  export default webvtt;
}
