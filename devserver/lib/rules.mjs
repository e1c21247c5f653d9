// The account input rules, the same ones the page applies before it sends anything,
// so a client that skips them still cannot create an account the page would refuse.

const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;
const HIDDEN = /[\u200b-\u200f\u202a-\u202e\u2060-\u2069\ufeff]/;
const EMAIL = /^[^@\s]+@[^@\s]+\.[^@\s.]{2,}$/u;

export function normalizeEmail(text) {
  return text.trim().toLowerCase();
}

export function isValidEmail(text) {
  const t = text.trim();
  return t.length <= 254 && !CONTROL.test(t) && !HIDDEN.test(t) && EMAIL.test(t);
}

export function nameProblem(name) {
  const t = name.trim();
  if (t.length === 0) return 'Enter your name.';
  if (t.length > 80) return 'Use at most 80 characters.';
  if (CONTROL.test(t) || HIDDEN.test(t)) return 'Remove hidden or control characters.';
  return null;
}

function isCodeRun(p) {
  if (p.length < 2) return false;
  const step = p.charCodeAt(1) - p.charCodeAt(0);
  if (step !== 1 && step !== -1) return false;
  for (let i = 2; i < p.length; i++) {
    if (p.charCodeAt(i) - p.charCodeAt(i - 1) !== step) return false;
  }
  return true;
}

export function passwordProblem(password, emailText) {
  if (password.length < 12) return 'Use at least 12 characters.';
  if (password.length > 128) return 'Use at most 128 characters.';
  if (CONTROL.test(password)) return 'Remove line breaks and other control characters.';
  const classes =
    /\p{Ll}/u.test(password) &&
    /\p{Lu}/u.test(password) &&
    /\p{Nd}/u.test(password) &&
    /[^\p{L}\p{Nd}]/u.test(password);
  if (!classes) return 'Use upper- and lower-case letters, a number and a symbol.';
  const lower = password.toLowerCase();
  const at = emailText.indexOf('@');
  const local = (at < 0 ? emailText : emailText.slice(0, at)).toLowerCase();
  if (isCodeRun(lower) || (local.length >= 4 && lower.includes(local))) {
    return 'That password is too easy to guess. Choose something less common.';
  }
  return null;
}
