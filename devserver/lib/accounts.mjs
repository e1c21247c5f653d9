// Accounts, sessions and sign-in throttling, in memory; snapshot() and restore() carry accounts and
// sessions across a restart (lib/state-file.mjs).
// Passwords are kept as scrypt hashes and tokens only as SHA-256 digests, so nothing
// in memory can be replayed as a credential.
import { createHash, randomBytes, randomInt, scryptSync, timingSafeEqual } from 'node:crypto';
import { fail } from './http.mjs';
import { base32Decode, codeForStep, stepAt } from './totp.mjs';

const BASE62 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';
const SCRYPT = { N: 1 << 14, r: 8, p: 1 };

const digest = (token) => createHash('sha256').update(token).digest('hex');
const nowSeconds = () => Date.now() / 1000;

function base62(length) {
  let out = '';
  for (let i = 0; i < length; i++) out += BASE62[randomInt(62)];
  return out;
}

function hashPassword(password) {
  const salt = randomBytes(16);
  return { salt, hash: scryptSync(password, salt, 32, SCRYPT) };
}

// Unknown addresses still cost one hash, so timing does not tell which accounts exist.
const DUMMY_HASH = hashPassword('unused dummy password');

function passwordMatches(stored, password) {
  const { salt, hash } = stored ?? DUMMY_HASH;
  const candidate = scryptSync(password, salt, 32, SCRYPT);
  return timingSafeEqual(candidate, hash) && stored !== undefined;
}

function randomRecoveryCode() {
  const alphabet = 'abcdefghjkmnpqrstuvwxyz23456789';
  let out = '';
  for (let i = 0; i < 8; i++) out += (i === 4 ? '-' : '') + alphabet[randomInt(alphabet.length)];
  return out;
}

export function normalizeRecoveryCode(text) {
  return text.trim().toLowerCase().replace(/[\s-]/g, '');
}

function accountRecord(account) {
  return {
    name: account.name,
    email: account.email,
    memberSince: account.memberSince,
    emailVerified: account.emailVerified,
  };
}

export class Accounts {
  constructor(settings) {
    this.settings = settings;
    this.lifetimes = { accessSeconds: settings.accessSeconds, refreshSeconds: settings.refreshSeconds };
    this.accounts = new Map();
    this.access = new Map(); // digest -> session
    this.refresh = new Map(); // digest -> session
    this.retired = new Map(); // digest of a rotated refresh token -> session
    this.sessions = new Set();
    this.failures = new Map(); // throttle key -> { times, lockedUntil }
    this.activitySeq = 0;
  }

  // ---- accounts ----

  /** Adds or replaces an account; answers the new account. Replacing ends its sessions. */
  addAccount({ email, password, name, twoStep = false, verified = true, memberSince, secret, recoveryCodes }) {
    if (this.accounts.has(email)) this.revokeAll(email);
    const account = {
      email,
      name,
      password: hashPassword(password),
      memberSince: memberSince ?? new Date().toISOString().slice(0, 10),
      emailVerified: verified,
      twoStep: null,
      activity: [],
    };
    if (twoStep) {
      const codes = recoveryCodes ?? Array.from({ length: 8 }, randomRecoveryCode);
      account.twoStep = {
        secret: secret ? base32Decode(secret) : randomBytes(20),
        lastStep: -Infinity,
        recovery: new Set(codes.map(normalizeRecoveryCode)),
        recoveryCodes: codes,
      };
    }
    this.accounts.set(email, account);
    return account;
  }

  get(email) {
    return this.accounts.get(email);
  }

  record(account, kind, message, at = new Date()) {
    this.activitySeq += 1;
    account.activity.unshift({ id: `act_${this.activitySeq}`, at: at.toISOString(), kind, message });
    account.activity.length = Math.min(account.activity.length, 100);
  }

  accountRecord(account) {
    return accountRecord(account);
  }

  // ---- two-step codes ----

  /** The code a tester should type next: the current step's, or the next one once it is used. */
  nextTwoStepCode(account) {
    const step = stepAt(nowSeconds());
    for (const s of [step, step + 1]) {
      if (s > account.twoStep.lastStep) return codeForStep(account.twoStep.secret, s);
    }
    return null;
  }

  currentTwoStepCode(account) {
    return codeForStep(account.twoStep.secret, stepAt(nowSeconds()));
  }

  /** Accepts a code of the previous, current or next step, each step at most once. */
  acceptCode(account, code) {
    if (!/^[0-9]{6}$/.test(code)) return false;
    const step = stepAt(nowSeconds());
    for (const s of [step - 1, step, step + 1]) {
      if (s <= account.twoStep.lastStep) continue;
      const expected = Buffer.from(codeForStep(account.twoStep.secret, s));
      if (timingSafeEqual(expected, Buffer.from(code))) {
        account.twoStep.lastStep = s;
        return true;
      }
    }
    return false;
  }

  acceptRecoveryCode(account, text) {
    const code = normalizeRecoveryCode(text);
    if (!account.twoStep.recovery.has(code)) return false;
    account.twoStep.recovery.delete(code);
    return true;
  }

  // ---- throttling ----

  throttleCheck(keys) {
    const now = nowSeconds();
    let wait = 0;
    for (const key of keys) {
      const entry = this.failures.get(key);
      if (entry && entry.lockedUntil > now) wait = Math.max(wait, Math.ceil(entry.lockedUntil - now));
    }
    if (wait > 0) {
      throw fail('rate_limited', `Too many sign-in attempts. Try again in ${wait} seconds.`, {
        retryAfterSeconds: wait,
      });
    }
  }

  throttleFailure(keys) {
    const now = nowSeconds();
    const s = this.settings;
    for (const [key, limit] of keys) {
      const entry = this.failures.get(key) ?? { times: [], lockedUntil: 0 };
      entry.times = entry.times.filter((t) => t > now - s.loginFailureWindowSeconds);
      entry.times.push(now);
      if (entry.times.length >= limit) {
        entry.lockedUntil = now + s.loginLockSeconds;
        entry.times = [];
      }
      this.failures.set(key, entry);
    }
  }

  throttleSuccess(key) {
    this.failures.delete(key);
  }

  // ---- sign-in ----

  /**
   * Checks a sign-in. Answers the account, or throws the error the page shows.
   * Wrong passwords and wrong codes count towards the lock; asking for the code does not.
   */
  signIn({ email, password, code, recoveryCode }, client) {
    const emailKey = `email:${email}`;
    const clientKey = `client:${client}`;
    this.throttleCheck([emailKey, clientKey]);
    const counted = [
      [emailKey, this.settings.loginFailuresPerEmail],
      [clientKey, this.settings.loginFailuresPerClient],
    ];
    const account = this.accounts.get(email);
    if (!passwordMatches(account?.password, password)) {
      this.throttleFailure(counted);
      throw fail('invalid_credentials', 'The email address or password is not correct.');
    }
    if (account.twoStep) {
      if (code === undefined && recoveryCode === undefined) {
        throw fail('validation', 'Enter the 6-digit code from your authenticator app.', {
          fields: { code: ['Enter the 6-digit code from your authenticator app.'] },
        });
      }
      if (code !== undefined && recoveryCode !== undefined) {
        throw fail('validation', 'Send either an authentication code or a recovery code.', {
          fields: { code: ['Send either an authentication code or a recovery code.'] },
        });
      }
      const ok = code !== undefined ? this.acceptCode(account, code) : this.acceptRecoveryCode(account, recoveryCode);
      if (!ok) {
        this.throttleFailure(counted);
        const message =
          code !== undefined
            ? 'That code is not correct or has expired. Enter the current code from your authenticator app.'
            : 'That recovery code is not correct or was already used.';
        throw fail('validation', message, { fields: { code: [message] } });
      }
    }
    this.throttleSuccess(emailKey);
    return account;
  }

  // ---- sessions and tokens ----

  issue(session) {
    const now = nowSeconds();
    const accessToken = `ovat.${randomBytes(32).toString('base64url')}`;
    const refreshToken = `${this.settings.refreshTokenPrefix}${base62(43)}`;
    session.accessDigest = digest(accessToken);
    session.accessExpires = now + this.lifetimes.accessSeconds;
    session.refreshDigest = digest(refreshToken);
    session.refreshExpires = now + this.lifetimes.refreshSeconds;
    this.access.set(session.accessDigest, session);
    this.refresh.set(session.refreshDigest, session);
    return { accessToken, refreshToken };
  }

  startSession(account) {
    const session = { email: account.email, retiredDigests: [] };
    this.sessions.add(session);
    return this.issue(session);
  }

  endSession(session) {
    this.sessions.delete(session);
    this.access.delete(session.accessDigest);
    this.refresh.delete(session.refreshDigest);
    for (const d of session.retiredDigests) this.retired.delete(d);
  }

  /** Rotates a refresh token: the old one stops working; a reused old one ends the session. */
  rotate(refreshToken) {
    const d = digest(refreshToken);
    const session = this.refresh.get(d);
    if (!session) {
      const reused = this.retired.get(d);
      if (reused) this.endSession(reused);
      throw fail('unauthorized', 'Your session has ended. Please sign in again.');
    }
    if (session.refreshExpires <= nowSeconds() || !this.accounts.has(session.email)) {
      this.endSession(session);
      throw fail('unauthorized', 'Your session has ended. Please sign in again.');
    }
    this.access.delete(session.accessDigest);
    this.refresh.delete(d);
    this.retired.set(d, session);
    session.retiredDigests.push(d);
    return this.issue(session);
  }

  /** The session and account of a bearer access token, or an "unauthorized" error. */
  authenticate(authorization) {
    const match = /^Bearer ([A-Za-z0-9._~+/=-]{1,512})$/.exec(authorization ?? '');
    const session = match ? this.access.get(digest(match[1])) : undefined;
    const account = session && this.accounts.get(session.email);
    if (!session || !account || session.accessExpires <= nowSeconds()) {
      throw fail('unauthorized', 'Your session has expired. Please sign in again.');
    }
    return { session, account };
  }

  /** Ends the session of a refresh token when it belongs to the same account. */
  logout(session, refreshToken) {
    if (refreshToken) {
      const other = this.refresh.get(digest(refreshToken));
      if (other && other.email === session.email) this.endSession(other);
    }
    this.endSession(session);
  }

  // ---- keeping across restarts ----

  /** Accounts and sessions as plain data (throttling and token lifetimes start afresh). */
  snapshot() {
    const bytes = (buffer) => buffer.toString('base64');
    return {
      version: 1,
      activitySeq: this.activitySeq,
      accounts: [...this.accounts.values()].map((a) => ({
        email: a.email,
        name: a.name,
        password: { salt: bytes(a.password.salt), hash: bytes(a.password.hash) },
        memberSince: a.memberSince,
        emailVerified: a.emailVerified,
        twoStep: a.twoStep && {
          secret: bytes(a.twoStep.secret),
          lastStep: Number.isFinite(a.twoStep.lastStep) ? a.twoStep.lastStep : null,
          recovery: [...a.twoStep.recovery],
          recoveryCodes: a.twoStep.recoveryCodes,
        },
        activity: a.activity,
      })),
      sessions: [...this.sessions].map((s) => ({
        email: s.email,
        accessDigest: s.accessDigest,
        accessExpires: s.accessExpires,
        refreshDigest: s.refreshDigest,
        refreshExpires: s.refreshExpires,
        retiredDigests: s.retiredDigests,
      })),
    };
  }

  /** Replaces accounts and sessions with a snapshot's; sessions already expired are left out. */
  restore(data) {
    const bytes = (text) => Buffer.from(text, 'base64');
    this.accounts.clear();
    this.access.clear();
    this.refresh.clear();
    this.retired.clear();
    this.sessions.clear();
    this.activitySeq = data.activitySeq;
    for (const a of data.accounts) {
      this.accounts.set(a.email, {
        email: a.email,
        name: a.name,
        password: { salt: bytes(a.password.salt), hash: bytes(a.password.hash) },
        memberSince: a.memberSince,
        emailVerified: a.emailVerified,
        twoStep: a.twoStep && {
          secret: bytes(a.twoStep.secret),
          lastStep: a.twoStep.lastStep ?? -Infinity,
          recovery: new Set(a.twoStep.recovery),
          recoveryCodes: a.twoStep.recoveryCodes,
        },
        activity: a.activity,
      });
    }
    for (const s of data.sessions) {
      if (s.refreshExpires <= nowSeconds() || !this.accounts.has(s.email)) continue;
      const session = { ...s, retiredDigests: [...s.retiredDigests] };
      this.sessions.add(session);
      this.access.set(session.accessDigest, session);
      this.refresh.set(session.refreshDigest, session);
      for (const d of session.retiredDigests) this.retired.set(d, session);
    }
  }

  revokeAll(email) {
    let count = 0;
    for (const session of [...this.sessions]) {
      if (session.email === email) {
        this.endSession(session);
        count += 1;
      }
    }
    return count;
  }
}
