// What the user reads when a command fails. A command's error text is written for the user and is
// shown as it is; what is not (a fault in the page, the dispatcher refusing a name or an argument
// this build does not know) becomes a plain sentence, and the detail goes to the console.

/** The toast for a failure that has no words for the user. */
export const SOMETHING_WENT_WRONG = "Something went wrong. Please try again.";
/** The toast for a command this build of the app does not have. */
export const NOT_IN_THIS_VERSION = "That is not available in this version of Klavora yet.";

// The dispatcher's own refusals: texts for developers, never shown.
const REFUSALS: ReadonlyArray<[RegExp, string]> = [
  [/^Command \S* not found$/, NOT_IN_THIS_VERSION],
  [/^`[a-z_]+` is not available yet$/, NOT_IN_THIS_VERSION],
  [/^invalid args `[^`]*` for command `[^`]*`/, SOMETHING_WENT_WRONG],
];

/** The text a toast shows for a failure. */
export function failureText(err: unknown): string {
  if (typeof err !== "string" || err.trim() === "") {
    console.error("a command failed:", err);
    return SOMETHING_WENT_WRONG;
  }
  for (const [pattern, words] of REFUSALS) {
    if (pattern.test(err)) {
      console.error("a command was refused:", err);
      return words;
    }
  }
  return err;
}
