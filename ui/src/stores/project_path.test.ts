import { with_project_extension } from "./project_path";

test.each([
  ["/v/talk", "/v/talk.qlproj"],
  ["/v/talk.mp4", "/v/talk.mp4.qlproj"],
  ["/v/talk.qlproj", "/v/talk.qlproj"],
  ["/v/Talk.QLPROJ", "/v/Talk.QLPROJ"],
  ["/v/talk.qlproj.bak", "/v/talk.qlproj.bak.qlproj"],
  ["/v/talk.", "/v/talk.qlproj"],
  ["/v/.qlproj", "/v/.qlproj.qlproj"],
  ["/v.d/talk", "/v.d/talk.qlproj"],
  ["/v/my talk.final.json", "/v/my talk.final.json.qlproj"],
])("%s is saved as %s", (chosen, saved) => {
  expect(with_project_extension(chosen)).toBe(saved);
});
