// Choosing a new password: the current one is asked for again. After a
// one-time password it is the only screen there is until a password is set.
import { el, fill } from "../dom.js";
import { notice, pageHead } from "../ui.js";

const MIN_BYTES = 12;

/** The form's own check before anything is sent; "" when the values may go. */
export function passwordProblem(current, next, again) {
  if (!current) return "enter your current password";
  if (new TextEncoder().encode(next).length < MIN_BYTES) return `a password has at least ${MIN_BYTES} characters`;
  if (next !== again) return "the new password and its repetition differ";
  if (next === current) return "the new password must differ from the current one";
  return "";
}

/**
 * renderPassword(ctx, root, { forced, onChanged }): `onChanged(answer)` gets the
 * new session the server started (every other session of the account ended).
 */
export function renderPassword(ctx, root, { forced = false, onChanged }) {
  const { doc, api } = ctx;
  const input = (id, autocomplete) => el(doc, "input", { type: "password", id, autocomplete, required: true, maxlength: 1024 });
  const current = input("password-current", "current-password");
  const next = input("password-new", "new-password");
  const again = input("password-again", "new-password");
  const error = el(doc, "div", { class: "signin-error", id: "password-error", role: "alert" });
  const button = el(doc, "button", { type: "submit", class: "primary", id: "password-submit" }, "Change password");

  async function submit(event) {
    event.preventDefault();
    const problem = passwordProblem(current.value, next.value, again.value);
    fill(doc, error, problem);
    if (problem) return;
    button.disabled = true;
    try {
      const answer = await api.changePassword(current.value, next.value);
      for (const field of [current, next, again]) field.value = "";
      await onChanged(answer);
    } catch (failure) {
      fill(doc, error, failure.status ? failure.message : `cannot reach the server: ${failure.message}`);
    } finally {
      button.disabled = false;
    }
  }

  fill(
    doc,
    root,
    pageHead(doc, "Change password"),
    forced
      ? notice(doc, "You signed in with a one-time password. It works only once: choose your own password to go on.", "info")
      : el(doc, "p", { class: "hint" }, "Every other session of this account is signed out."),
    el(
      doc,
      "form",
      { class: "password-form", id: "password-form", on: { submit } },
      el(doc, "label", { for: "password-current" }, forced ? "One-time password" : "Current password"),
      current,
      el(doc, "label", { for: "password-new" }, `New password (at least ${MIN_BYTES} characters)`),
      next,
      el(doc, "label", { for: "password-again" }, "New password again"),
      again,
      error,
      button,
    ),
  );
  current.focus();
}
