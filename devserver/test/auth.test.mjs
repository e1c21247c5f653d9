// Sign-in with two-step codes, refresh-token rotation, sign-out, account creation and
// the download rule for unverified addresses.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { bearer, DEMO, startDevServer, TWO_STEP } from '../test-support/server.mjs';

const prefix = JSON.parse(readFileSync(new URL('../../build-settings.json', import.meta.url), 'utf8')).refreshTokenPrefix;
// The form the app's session store keeps: the prefix, then letters and digits, 6 to 256 bytes.
const REFRESH_FORM = new RegExp(`^${prefix}[A-Za-z0-9]+$`);
const isRefreshForm = (t) => REFRESH_FORM.test(t) && t.length >= 6 && t.length <= 256;

let server;
before(async () => {
  server = await startDevServer();
});
after(() => server?.stop());
beforeEach(() => server.post('/__test/reset', {}));

const login = (body) => server.post('/api/v1/auth/login', body);
const refresh = (refreshToken) => server.post('/api/v1/auth/refresh', { refreshToken });
const account = (token) => server.get('/api/v1/account', bearer(token));
const nextCode = async (email) => (await server.get(`/__test/two-step-code?email=${encodeURIComponent(email)}`)).json.code;

test('two-step sign-in, refresh rotation and sign-out', async () => {
  // Right password, no code: the answer asks for the code through the "code" field.
  const ask = await login(TWO_STEP);
  assert.equal(ask.status, 422);
  assert.equal(ask.json.code, 'validation');
  assert.ok(Array.isArray(ask.json.fields.code) && typeof ask.json.fields.code[0] === 'string');
  assert.equal(ask.json.tokens, undefined);

  const code = await nextCode(TWO_STEP.email);
  const wrong = String((Number(code) + 1) % 1_000_000).padStart(6, '0');
  const refused = await login({ ...TWO_STEP, code: wrong });
  assert.equal(refused.status, 422);
  assert.ok(refused.json.fields.code.length > 0);
  assert.ok(refused.json.message.trim().length > 0);

  // The page sends the e-mail trimmed and lower-cased; the server accepts it either way.
  const signedIn = await login({ ...TWO_STEP, email: '  TwoStep@Orvane.TEST ', code });
  assert.equal(signedIn.status, 200, signedIn.body.toString());
  const first = signedIn.json.tokens;
  assert.equal(signedIn.json.account.email, TWO_STEP.email);
  assert.ok(isRefreshForm(first.refreshToken), first.refreshToken.replace(/./g, '*'));
  assert.ok(!isRefreshForm(first.accessToken), 'the access token has another form');

  // A code is good once.
  assert.equal((await login({ ...TWO_STEP, code })).status, 422);

  const renewed = await refresh(first.refreshToken);
  assert.equal(renewed.status, 200);
  const second = renewed.json.tokens;
  assert.ok(isRefreshForm(second.refreshToken));
  assert.notEqual(second.refreshToken, first.refreshToken);
  assert.equal((await account(second.accessToken)).status, 200);
  assert.equal((await account(first.accessToken)).status, 401, 'rotation retires the old access token');

  const reused = await refresh(first.refreshToken);
  assert.equal(reused.status, 401);
  assert.equal(reused.json.code, 'unauthorized');
  // Replaying a retired refresh token ends the whole session: the newest token dies too.
  assert.equal((await refresh(second.refreshToken)).status, 401);

  // A fresh session, then sign-out ends both of its tokens.
  const again = await login({ ...TWO_STEP, code: await nextCode(TWO_STEP.email) });
  assert.equal(again.status, 200);
  const t = again.json.tokens;
  const out = await server.post('/api/v1/auth/logout', { refreshToken: t.refreshToken }, bearer(t.accessToken));
  assert.equal(out.status, 204);
  assert.equal(out.body.length, 0);
  assert.equal((await account(t.accessToken)).status, 401);
  assert.equal((await refresh(t.refreshToken)).status, 401);
});

test('recovery codes sign in once each', async () => {
  const seeded = await server.post('/__test/seed', {
    email: 'rc@orvane.test', password: 'Recovery-Pass-99!', name: 'Rae', twoStep: true,
  });
  assert.equal(seeded.status, 201);
  const [codeA, codeB] = seeded.json.recoveryCodes;
  const user = { email: 'rc@orvane.test', password: 'Recovery-Pass-99!' };
  assert.equal((await login({ ...user, recoveryCode: ` ${codeA.toUpperCase()} ` })).status, 200);
  const reused = await login({ ...user, recoveryCode: codeA });
  assert.equal(reused.status, 422);
  assert.ok(reused.json.fields.code);
  assert.equal((await login({ ...user, recoveryCode: codeB })).status, 200);
  // A wrong password never reveals the code step.
  const wrongPassword = await login({ email: user.email, password: 'Not-The-Pass-1!' });
  assert.equal(wrongPassword.status, 401);
  assert.equal(wrongPassword.json.code, 'invalid_credentials');
});

test('refresh refuses tokens it did not issue and expired ones', async () => {
  const cases = [
    [{ refreshToken: `${prefix}AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA` }, 401, 'unauthorized'],
    [{ refreshToken: 'not-a-token' }, 401, 'unauthorized'],
    [{ refreshToken: 42 }, 422, 'validation'],
    [{}, 422, 'validation'],
  ];
  for (const [body, status, code] of cases) {
    const res = await server.post('/api/v1/auth/refresh', body);
    assert.equal(res.status, status, JSON.stringify(body));
    assert.equal(res.json.code, code);
  }

  await server.post('/__test/token-lifetimes', { accessSeconds: 1, refreshSeconds: 1 });
  const short = (await login(DEMO)).json.tokens;
  await server.post('/__test/token-lifetimes', { refreshSeconds: 3600 });
  const long = (await login(DEMO)).json.tokens;
  await new Promise((r) => setTimeout(r, 1100));
  assert.equal((await account(long.accessToken)).status, 401, 'access token expired');
  assert.equal((await refresh(short.refreshToken)).status, 401, 'refresh token expired');
  const renewed = await refresh(long.refreshToken);
  assert.equal(renewed.status, 200, 'refresh token still good');
  assert.equal((await account(renewed.json.tokens.accessToken)).status, 200);
});

test('revoking an account ends its sessions', async () => {
  const tokens = (await login(DEMO)).json.tokens;
  const revoked = await server.post('/__test/revoke', { email: DEMO.email });
  assert.equal(revoked.json.revoked, 1);
  assert.equal((await account(tokens.accessToken)).status, 401);
  assert.equal((await refresh(tokens.refreshToken)).status, 401);
});

test('account creation reports every invalid field in one answer', async () => {
  const cases = [
    // [body, the fields named, each with its message]
    [
      { name: ' ', email: 'ada@example.c', password: 'short' },
      { name: 'Enter your name.', email: 'Enter a valid email address.', password: 'Use at least 12 characters.' },
    ],
    // A missing member does not hide the rule failures of the others.
    [
      { email: 'not-an-address', password: 'Analytical-Engine-1843' },
      { name: 'This field is required.', email: 'Enter a valid email address.' },
    ],
    [
      { name: 'Ada', email: 'ada@example.com', password: 'alllowercase-no-digit' },
      { password: 'Use upper- and lower-case letters, a number and a symbol.' },
    ],
  ];
  for (const [body, expected] of cases) {
    const res = await server.post('/api/v1/auth/register', body);
    assert.equal(res.status, 422, JSON.stringify(body));
    assert.deepEqual(
      Object.fromEntries(Object.entries(res.json.fields).map(([field, messages]) => [field, messages[0]])),
      expected,
    );
    // The message the page shows names each problem, not only the first.
    for (const message of Object.values(expected)) assert.ok(res.json.message.includes(message), res.json.message);
  }
});

test('account creation checks input, refuses a taken address and signs in unverified', async () => {
  const good = { name: '  Ada Lovelace ', email: 'Lovelace@Example.com ', password: 'Analytical-Engine-1843' };
  const invalid = [
    [{ ...good, name: '   ' }, 'name'],
    [{ ...good, name: 'x'.repeat(81) }, 'name'],
    [{ ...good, email: 'lovelace@example.c' }, 'email'],
    [{ ...good, email: 'lovelace@exa\u200bmple.com' }, 'email'],
    [{ ...good, password: 'Short-1!' }, 'password'],
    [{ ...good, password: 'no-digits-here-at-all' }, 'password'],
    [{ ...good, password: 'Line\nBreak-12345' }, 'password'],
    [{ ...good, password: 'My-LoveLace-pass-1' }, 'password'], // holds the e-mail's local part
    [{ ...good, password: undefined }, 'password'],
  ];
  for (const [body, field] of invalid) {
    const res = await server.post('/api/v1/auth/register', body);
    assert.equal(res.status, 422, JSON.stringify(body));
    assert.equal(res.json.code, 'validation');
    assert.ok(res.json.fields[field]?.every((m) => typeof m === 'string'), `${field}: ${res.body}`);
  }
  const created = await server.post('/api/v1/auth/register', good);
  assert.equal(created.status, 201);
  assert.deepEqual(Object.keys(created.json).sort(), ['account', 'tokens']);
  assert.equal(created.json.account.name, 'Ada Lovelace');
  assert.equal(created.json.account.email, 'lovelace@example.com');
  assert.equal(created.json.account.emailVerified, false);
  assert.match(created.json.account.memberSince, /^\d{4}-\d{2}-\d{2}$/);
  assert.ok(isRefreshForm(created.json.tokens.refreshToken));

  const taken = await server.post('/api/v1/auth/register', { ...good, email: 'LOVELACE@example.com' });
  assert.equal(taken.status, 409);
  assert.equal(taken.json.code, 'conflict');

  // Downloads wait for a verified address.
  const token = created.json.tokens.accessToken;
  const ask = () => server.post('/api/v1/downloads/authorize', { productId: 'brivel', version: '1.2.0', platform: 'windows' }, bearer(token));
  const forbidden = await ask();
  assert.equal(forbidden.status, 403);
  assert.equal(forbidden.json.code, 'forbidden');
  await server.post('/__test/mark-verified', { email: 'lovelace@example.com' });
  assert.equal((await account(token)).json.emailVerified, true);
  assert.equal((await ask()).status, 200);
  const kinds = (await server.get('/api/v1/activity', bearer(token))).json.map((e) => e.kind);
  assert.deepEqual(kinds, ['download', 'account']);
});
