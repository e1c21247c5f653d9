// Input rules of the sign-in and account forms. Lengths count UTF-16 code
// units, as the server does.

const WS = "\\u0009-\\u000D\\u0020\\u00A0\\u1680\\u2000-\\u200A\\u2028\\u2029\\u202F\\u205F\\u3000\\uFEFF";
const CONTROL = "\\u0000-\\u001F\\u007F-\\u009F";
const HIDDEN = "\\u200B-\\u200F\\u202A-\\u202E\\u2060-\\u2069\\uFEFF";

const leadingWs = new RegExp(`^[${WS}]+`);
const trailingWs = new RegExp(`[${WS}]+$`);
const anyWs = new RegExp(`[${WS}]`, "g");
const controlChar = new RegExp(`[${CONTROL}]`);
const hiddenOrControl = new RegExp(`[${CONTROL}${HIDDEN}]`);
const emailForm = new RegExp(`^[^${WS}@]+@[^${WS}@]+\\.[^${WS}@.]{2,}$`);

export const passwordHint = "At least 12 characters, with upper- and lower-case letters, a number and a symbol.";

export function trimText(text: string): string {
  return text.replace(leadingWs, "").replace(trailingWs, "");
}

export function removeWhiteSpace(text: string): string {
  return text.replace(anyWs, "");
}

export function hasHiddenOrControl(text: string): boolean {
  return hiddenOrControl.test(text);
}

export function normalizeEmail(email: string): string {
  return trimText(email).toLowerCase();
}

export function isValidEmail(email: string): boolean {
  const t = trimText(email);
  return t.length <= 254 && !hasHiddenOrControl(t) && emailForm.test(t);
}

export function nameProblem(name: string): string | null {
  const t = trimText(name);
  if (t.length === 0) return "Enter your name.";
  if (t.length > 80) return "Use at most 80 characters.";
  if (hasHiddenOrControl(t)) return "Remove hidden or control characters.";
  return null;
}

export function isCodeRun(text: string): boolean {
  if (text.length < 2) return false;
  const step = text.charCodeAt(1) - text.charCodeAt(0);
  if (step !== 1 && step !== -1) return false;
  for (let i = 2; i < text.length; i += 1) {
    if (text.charCodeAt(i) - text.charCodeAt(i - 1) !== step) return false;
  }
  return true;
}

function emailLocalPart(email: string): string {
  const at = email.indexOf("@");
  return (at === -1 ? email : email.slice(0, at)).toLowerCase();
}

export function passwordProblem(password: string, email: string): string | null {
  if (password.length < 12) return "Use at least 12 characters.";
  if (password.length > 128) return "Use at most 128 characters.";
  if (controlChar.test(password)) return "Remove line breaks and other control characters.";
  const mixed =
    /\p{Ll}/u.test(password) && /\p{Lu}/u.test(password) && /\p{Nd}/u.test(password) && /[^\p{L}\p{Nd}]/u.test(password);
  if (!mixed) return "Use upper- and lower-case letters, a number and a symbol.";
  const lowered = password.toLowerCase();
  const local = emailLocalPart(email);
  if (isCodeRun(lowered) || (local.length >= 4 && lowered.includes(local))) {
    return "That password is too easy to guess. Choose something less common.";
  }
  return null;
}

export function isValidAuthenticatorCode(code: string): boolean {
  return /^[0-9]{6}$/.test(removeWhiteSpace(code));
}

export function isValidRecoveryCode(code: string): boolean {
  const length = trimText(code).length;
  return length >= 1 && length <= 64;
}
