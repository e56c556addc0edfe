// The sign-in form. Errors in the server's words; a slowed-down one says how long to wait.
import { el, fill } from "../dom.js";
import { signInError } from "../format.js";

export function renderSignIn(ctx, root, onSignedIn) {
  const { doc, api } = ctx;
  const error = el(doc, "div", { class: "signin-error", id: "signin-error", role: "alert" });
  const name = el(doc, "input", { type: "text", id: "signin-name", name: "username", autocomplete: "username", required: true, maxlength: 128 });
  const password = el(doc, "input", { type: "password", id: "signin-password", name: "password", autocomplete: "current-password", required: true, maxlength: 1024 });
  const button = el(doc, "button", { type: "submit", class: "primary", id: "signin-submit" }, "Sign in");

  async function submit(event) {
    event.preventDefault();
    fill(doc, error);
    button.disabled = true;
    try {
      const answer = await api.signIn(name.value, password.value);
      password.value = "";
      await onSignedIn(answer);
    } catch (failure) {
      password.value = "";
      fill(doc, error, failure.status ? signInError(failure.status, failure.body) : `cannot reach the server: ${failure.message}`);
    } finally {
      button.disabled = false;
    }
  }

  fill(
    doc,
    root,
    el(
      doc,
      "form",
      { class: "signin", id: "signin-form", on: { submit } },
      el(doc, "div", { class: "brand big" }, el(doc, "span", { class: "brand-mark" }, "◆"), " Orvane"),
      el(doc, "p", { class: "hint" }, "Administrator sign-in"),
      el(doc, "label", { for: "signin-name" }, "Name"),
      name,
      el(doc, "label", { for: "signin-password" }, "Password"),
      password,
      error,
      button,
    ),
  );
  name.focus();
}
