import { afterEach, describe, expect, it, vi } from "vitest";
import { NOT_IN_THIS_VERSION, SOMETHING_WENT_WRONG, failureText } from "./failure";

afterEach(() => vi.restoreAllMocks());

describe("failureText", () => {
  it.each([
    // A command's own error text is written for the user and passes unchanged.
    ["Screen Recording permission needed: allow Klavora in Settings, then relaunch it.", "Screen Recording permission needed: allow Klavora in Settings, then relaunch it."],
    ["unknown capture", "unknown capture"],
    ["service returned 500: down", "service returned 500: down"],
    // The dispatcher's refusals are for developers.
    ["Command open_annotator not found", NOT_IN_THIS_VERSION],
    ["`get_prompter` is not available yet", NOT_IN_THIS_VERSION],
    ["invalid args `id` for command `open_item`: invalid type: null, expected a string", SOMETHING_WENT_WRONG],
    // Faults in the page itself, and failures without words.
    [new Error("boom"), SOMETHING_WENT_WRONG],
    [new TypeError("x is undefined"), SOMETHING_WENT_WRONG],
    [undefined, SOMETHING_WENT_WRONG],
    [{ code: 3 }, SOMETHING_WENT_WRONG],
    ["   ", SOMETHING_WENT_WRONG],
  ])("%j reads %j", (err, shown) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(failureText(err)).toBe(shown);
  });

  it("keeps the developer's detail in the console", () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    failureText("Command make_coffee not found");
    expect(log).toHaveBeenCalledWith("a command was refused:", "Command make_coffee not found");
  });
});
