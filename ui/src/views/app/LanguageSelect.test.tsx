import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { LanguageSelect } from "./LanguageSelect";

const LANGUAGES: [string, string][] = [
  ["en", "English"],
  ["es", "Spanish"],
  ["fr", "French"],
  ["de", "German"],
  ["it", "Italian"],
  ["pt", "Portuguese"],
  ["nl", "Dutch"],
  ["pl", "Polish"],
  ["ru", "Russian"],
  ["uk", "Ukrainian"],
  ["tr", "Turkish"],
  ["ar", "Arabic"],
  ["fa", "Persian"],
  ["ur", "Urdu"],
  ["hi", "Hindi"],
  ["bn", "Bengali"],
  ["ta", "Tamil"],
  ["id", "Indonesian"],
  ["ms", "Malay"],
  ["vi", "Vietnamese"],
  ["th", "Thai"],
  ["zh", "Chinese"],
  ["ja", "Japanese"],
  ["ko", "Korean"],
];

test("the menu offers automatic detection first, then every language, and the empty choice means none", async () => {
  const onChange = vi.fn();
  const { rerender } = render(<LanguageSelect value={null} onChange={onChange} aria-label="Language" />);
  const select = screen.getByRole("combobox", { name: "Language" });
  const options = [...(select as HTMLSelectElement).options];
  expect(options.map((o) => [(o as HTMLOptionElement).value, o.textContent])).toEqual([
    ["", "Detect automatically"],
    ...LANGUAGES,
  ]);
  await userEvent.selectOptions(select, "Ukrainian");
  expect(onChange).toHaveBeenLastCalledWith("uk");
  rerender(<LanguageSelect value="uk" onChange={onChange} aria-label="Language" />);
  await userEvent.selectOptions(select, "Detect automatically");
  expect(onChange).toHaveBeenLastCalledWith(null);
});
