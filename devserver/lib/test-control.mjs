// Controls for the page's browser tests, served under /__test/ only when the server was
// started with --test-control. They change the server's state directly.
import { fail, readJsonObject, sendJson, STATUS_OF_CODE } from './http.mjs';
import { normalizeEmail } from './rules.mjs';
import { isVersion } from './catalog.mjs';
import { MAX_PACKAGE_BYTES } from './config.mjs';
import { PACKAGE_PATH } from './downloads.mjs';
import { PACKAGE_FORMS } from './setup-program.mjs';

// The path under which a queued failure or delay applies to the next package download,
// whatever its hash (tests do not know the hash before they authorize).
export const ANY_PACKAGE = '/packages/';

const CODE_OF_STATUS = Object.fromEntries(
  Object.entries(STATUS_OF_CODE).filter(([code]) => code !== 'invalid_credentials').map(([c, s]) => [s, c]),
);

function text(body, name, { required = true } = {}) {
  const value = body[name];
  if (value === undefined && !required) return undefined;
  if (typeof value !== 'string' || value.length === 0 || value.length > 1024) {
    throw fail('validation', `"${name}" must be a non-empty text.`, { fields: { [name]: ['Required text.'] } });
  }
  return value;
}

function flag(body, name, fallback) {
  const value = body[name];
  if (value === undefined) return fallback;
  if (typeof value !== 'boolean') {
    throw fail('validation', `"${name}" must be true or false.`, { fields: { [name]: ['Use true or false.'] } });
  }
  return value;
}

function seconds(body, name) {
  const value = body[name];
  if (value === undefined) return undefined;
  if (!Number.isInteger(value) || value < 1 || value > 10 * 365 * 24 * 3600) {
    throw fail('validation', `"${name}" must be a whole number of seconds from 1.`, {
      fields: { [name]: ['Use a whole number of seconds from 1.'] },
    });
  }
  return value;
}

function accountOf(accounts, email) {
  const account = accounts.get(normalizeEmail(email));
  if (!account) throw fail('not_found', 'No account has that email address.');
  return account;
}

function wholeNumber(body, name, { min, max, nullable = false }) {
  const value = body[name];
  if (nullable && (value === null || value === 0)) return null;
  if (!Number.isInteger(value) || value < min || value > max) {
    throw fail('validation', `"${name}" must be a whole number from ${min} to ${max}${nullable ? ', 0 or null' : ''}.`, {
      fields: { [name]: [`Use a whole number from ${min} to ${max}.`] },
    });
  }
  return value;
}

/** A control's target path; test controls themselves cannot be targeted. */
function targetPath(body) {
  const path = failurePath(text(body, 'path'));
  if (path.startsWith('/__test/')) {
    throw fail('validation', 'Test controls cannot be made to fail.', { fields: { path: ['Not allowed.'] } });
  }
  return path;
}

function enqueue(map, path, item) {
  const queue = map.get(path) ?? [];
  queue.push(item);
  map.set(path, queue);
  return queue.length;
}

/** Takes the first queued item for a request path: its own queue first, then any package's. */
function takeQueued(map, pathname) {
  const keys = PACKAGE_PATH.test(pathname) ? [pathname, ANY_PACKAGE] : [pathname];
  for (const key of keys) {
    const queue = map.get(key);
    if (!queue || queue.length === 0) continue;
    const item = queue.shift();
    if (queue.length === 0) map.delete(key);
    return item;
  }
  return undefined;
}

/** Milliseconds to hold this request back before answering it (0: none). */
export function takeDelay(ctx, pathname) {
  return takeQueued(ctx.delayNext, pathname) ?? 0;
}

/** Resolves a failure's path: absolute paths as given, others relative to /api/v1/. */
export function failurePath(path) {
  return path.startsWith('/') ? path : `/api/v1/${path}`;
}

export function testRoutes(ctx) {
  const { accounts, catalog } = ctx;
  return {
    'POST reset': async (req, res) => {
      await readJsonObject(req);
      ctx.reset();
      sendJson(res, 200, { ok: true });
    },

    'POST seed': async (req, res) => {
      const body = await readJsonObject(req);
      const email = normalizeEmail(text(body, 'email'));
      const account = accounts.addAccount({
        email,
        password: text(body, 'password'),
        name: body.name === undefined ? email.split('@')[0] : text(body, 'name'),
        twoStep: flag(body, 'twoStep', false),
        verified: flag(body, 'verified', true),
      });
      sendJson(res, 201, {
        email,
        twoStep: Boolean(account.twoStep),
        emailVerified: account.emailVerified,
        recoveryCodes: account.twoStep ? account.twoStep.recoveryCodes : [],
      });
    },

    'POST token-lifetimes': async (req, res) => {
      const body = await readJsonObject(req);
      const accessSeconds = seconds(body, 'accessSeconds');
      const refreshSeconds = seconds(body, 'refreshSeconds');
      if (accessSeconds !== undefined) accounts.lifetimes.accessSeconds = accessSeconds;
      if (refreshSeconds !== undefined) accounts.lifetimes.refreshSeconds = refreshSeconds;
      sendJson(res, 200, { ...accounts.lifetimes });
    },

    'POST revoke': async (req, res) => {
      const body = await readJsonObject(req);
      const account = accountOf(accounts, text(body, 'email'));
      sendJson(res, 200, { email: account.email, revoked: accounts.revokeAll(account.email) });
    },

    'POST mark-verified': async (req, res) => {
      const body = await readJsonObject(req);
      const account = accountOf(accounts, text(body, 'email'));
      account.emailVerified = true;
      sendJson(res, 200, accounts.accountRecord(account));
    },

    'POST fail-next': async (req, res) => {
      const body = await readJsonObject(req);
      const path = targetPath(body);
      const status = body.status;
      if (!Number.isInteger(status) || (status !== 0 && (status < 200 || status > 599))) {
        throw fail('validation', '"status" must be 0 (drop the connection) or 200 to 599.', {
          fields: { status: ['Use 0 or 200 to 599.'] },
        });
      }
      const retryAfterSeconds = body.retryAfterSeconds;
      if (retryAfterSeconds !== undefined && (!Number.isInteger(retryAfterSeconds) || retryAfterSeconds < 0)) {
        throw fail('validation', '"retryAfterSeconds" must be a whole number from 0.', {
          fields: { retryAfterSeconds: ['Use a whole number from 0.'] },
        });
      }
      const failure = { status, retryAfterSeconds };
      if ('body' in body) failure.body = body.body;
      else {
        failure.body = { code: CODE_OF_STATUS[status] ?? 'unknown', message: `Injected failure (${status}).` };
        if (retryAfterSeconds !== undefined) failure.body.retryAfterSeconds = retryAfterSeconds;
      }
      sendJson(res, 200, { path, pending: enqueue(ctx.failNext, path, failure) });
    },

    'POST delay-next': async (req, res) => {
      const body = await readJsonObject(req);
      const path = targetPath(body);
      const milliseconds = wholeNumber(body, 'milliseconds', { min: 1, max: 600_000 });
      sendJson(res, 200, { path, pending: enqueue(ctx.delayNext, path, milliseconds) });
    },

    'POST download-speed': async (req, res) => {
      const body = await readJsonObject(req);
      const bytesPerSecond = wholeNumber(body, 'bytesPerSecond', { min: 1024, max: 2 ** 40, nullable: true });
      ctx.downloadBytesPerSecond = bytesPerSecond ?? 0;
      sendJson(res, 200, { bytesPerSecond });
    },

    'POST package-size': async (req, res) => {
      const body = await readJsonObject(req);
      const bytes = wholeNumber(body, 'bytes', { min: 1, max: MAX_PACKAGE_BYTES, nullable: true });
      try {
        catalog.setPackageBytes(bytes);
      } catch (error) {
        throw fail('validation', error.message, { fields: { bytes: [error.message] } });
      }
      const pkg = catalog.package(catalog.latest, 'windows');
      sendJson(res, 200, { bytes, latest: catalog.latest, sizeBytes: pkg.size });
    },

    'GET two-step-code': async (req, res, url) => {
      const account = accountOf(accounts, url.searchParams.get('email') ?? '');
      if (!account.twoStep) throw fail('conflict', 'That account does not use two-step sign-in.');
      const code = accounts.nextTwoStepCode(account);
      if (!code) {
        const wait = 30 - (Math.floor(Date.now() / 1000) % 30);
        throw fail('conflict', 'The next codes were used already; wait for a new one.', {
          status: 409,
          retryAfterSeconds: wait,
        });
      }
      sendJson(res, 200, { email: account.email, code });
    },

    'POST package-form': async (req, res) => {
      const body = await readJsonObject(req);
      const form = text(body, 'form');
      if (!PACKAGE_FORMS.includes(form)) {
        throw fail('validation', '"form" must be "vst3" or "installer".', { fields: { form: ['Use vst3 or installer.'] } });
      }
      try {
        catalog.setPackageForm(form);
      } catch (error) {
        throw fail('validation', error.message, { fields: { form: [error.message] } });
      }
      const pkg = catalog.package(catalog.latest, 'windows');
      sendJson(res, 200, { form, latest: catalog.latest, sizeBytes: pkg.size });
    },

    'POST latest-version': async (req, res) => {
      const body = await readJsonObject(req);
      const version = text(body, 'version');
      if (!isVersion(version)) {
        throw fail('validation', '"version" must be of the form 1.2.3.', { fields: { version: ['Use X.Y.Z.'] } });
      }
      catalog.setLatest(version);
      sendJson(res, 200, { latest: catalog.latest, releases: [...catalog.releases] });
    },
  };
}

/** Answers a queued failure for this path, if any. Answers true when it did. */
export function answerInjectedFailure(ctx, req, res, pathname) {
  const failure = takeQueued(ctx.failNext, pathname);
  if (!failure) return false;
  if (failure.status === 0) {
    req.socket.destroy();
    return true;
  }
  const headers = { 'Cache-Control': 'no-store' };
  if (failure.retryAfterSeconds !== undefined) headers['Retry-After'] = String(failure.retryAfterSeconds);
  let payload = '';
  if (failure.status !== 204) {
    if (typeof failure.body === 'string') {
      headers['Content-Type'] = 'text/plain; charset=utf-8';
      payload = failure.body;
    } else {
      headers['Content-Type'] = 'application/json; charset=utf-8';
      payload = JSON.stringify(failure.body ?? null);
    }
  }
  headers['Content-Length'] = String(Buffer.byteLength(payload));
  res.writeHead(failure.status, headers);
  res.end(payload);
  return true;
}
