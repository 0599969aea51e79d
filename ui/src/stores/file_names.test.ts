import { base_name, file_name } from "./file_names";

test.each([
  ["/v/talk.final.mov", "talk.final"],
  ["/v/.mov", ""],
  ["/v/plain", "plain"],
  ["/v/dir.d/clip one.MP4", "clip one"],
  ["/v/trailing.", "trailing."],
])("base_name(%j) is %j", (path, name) => {
  expect(base_name(path)).toBe(name);
});

test("file_name keeps the extension", () => {
  expect(file_name("/a/b/talk.final.srt")).toBe("talk.final.srt");
});
