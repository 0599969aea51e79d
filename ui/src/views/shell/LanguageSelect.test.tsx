import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { LanguageSelect } from "./LanguageSelect";
import { LANGUAGES } from "./languages";

test("the menu offers automatic detection first, then every language, and the empty choice means none", async () => {
  const onChange = vi.fn();
  const { rerender } = render(<LanguageSelect value={null} onChange={onChange} aria-label="Language" />);
  const select = screen.getByRole("combobox", { name: "Language" });
  const options = [...(select as HTMLSelectElement).options];
  expect(options.map((o) => o.textContent)).toEqual(["Detect automatically", ...LANGUAGES.map((l) => l.name)]);
  expect(options.map((o) => (o as HTMLOptionElement).value)).toEqual(["", ...LANGUAGES.map((l) => l.code)]);
  expect(LANGUAGES).toHaveLength(24);
  await userEvent.selectOptions(select, "Ukrainian");
  expect(onChange).toHaveBeenLastCalledWith("uk");
  rerender(<LanguageSelect value="uk" onChange={onChange} aria-label="Language" />);
  await userEvent.selectOptions(select, "Detect automatically");
  expect(onChange).toHaveBeenLastCalledWith(null);
});
