// Across restarts: accounts and sessions kept in the data folder (so a stored sign-in still
// works after the server was stopped), and the download rate setting.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { authorizedPackagePath, bearer, DEMO, startDevServer } from '../test-support/server.mjs';
import { parseRate } from '../lib/config.mjs';

function tempDir(t) {
  const dir = mkdtempSync(path.join(tmpdir(), 'orvane-devserver-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

test('a restarted server signs in from the stored session and keeps new accounts', async (t) => {
  const file = path.join(tempDir(t), 'state.json');
  const env = { ORVANE_DEV_STATE_FILE: file };
  const newcomer = { name: 'Nora Newcomer', email: 'nora@orvane.test', password: 'Newcomer-Pass-2024!' };

  let server = await startDevServer({ env });
  const demo = (await server.post('/api/v1/auth/login', DEMO)).json.tokens;
  const created = await server.post('/api/v1/auth/register', newcomer);
  assert.equal(created.status, 201);
  await server.stop();

  // Only its owner may read it, and no token or password is in it.
  assert.equal(statSync(file).mode & 0o777, 0o600);
  const stored = readFileSync(file, 'utf8');
  for (const secret of [demo.refreshToken, demo.accessToken, created.json.tokens.refreshToken, newcomer.password]) {
    assert.equal(stored.includes(secret), false);
  }

  server = await startDevServer({ env });
  t.after(() => server.stop());
  const refreshed = await server.post('/api/v1/auth/refresh', { refreshToken: demo.refreshToken });
  assert.equal(refreshed.status, 200, JSON.stringify(refreshed.json));
  const account = await server.get('/api/v1/account', bearer(refreshed.json.tokens.accessToken));
  assert.equal(account.json.email, DEMO.email);
  assert.equal((await server.get('/api/v1/account', bearer(created.json.tokens.accessToken))).json.email, newcomer.email);
  assert.equal((await server.post('/api/v1/auth/login', newcomer)).status, 200);
  // The rotated-away token stays refused after the restart, and ends that session.
  assert.equal((await server.post('/api/v1/auth/refresh', { refreshToken: demo.refreshToken })).status, 401);
  assert.equal(
    (await server.post('/api/v1/auth/refresh', { refreshToken: refreshed.json.tokens.refreshToken })).status,
    401,
  );
});

test('a state file that cannot be read starts from the seeded accounts', async (t) => {
  const file = path.join(tempDir(t), 'state.json');
  writeFileSync(file, '{"version":1,"accounts":"torn');
  const server = await startDevServer({ env: { ORVANE_DEV_STATE_FILE: file } });
  t.after(() => server.stop());
  assert.equal((await server.post('/api/v1/auth/login', DEMO)).status, 200);
});

test('download rates: sizes per second, at least 1 KiB/s', () => {
  const cases = [
    ['4MiB/s', 4 * 1024 * 1024],
    ['4 MiB / s', 4 * 1024 * 1024],
    ['500KB', 500_000],
    ['2048', 2048],
    ['1000/s', null],
    ['fast', null],
    ['-4MiB/s', null],
  ];
  for (const [text, bytes] of cases) assert.equal(parseRate(text), bytes, text);
});

test('ORVANE_DEV_DOWNLOAD_RATE slows every package body down to that rate', async (t) => {
  const rate = 64 * 1024;
  const timed = async (env) => {
    const server = await startDevServer({ env });
    t.after(() => server.stop());
    const path = await authorizedPackagePath(server, DEMO);
    const began = Date.now();
    const res = await server.get(path);
    assert.equal(res.status, 200);
    return { seconds: (Date.now() - began) / 1000, size: res.body.length };
  };
  const slowed = await timed({ ORVANE_DEV_DOWNLOAD_RATE: '64KiB/s' });
  assert.ok(slowed.seconds >= (slowed.size / rate) * 0.8, `${slowed.size} bytes in ${slowed.seconds} s`);
  const free = await timed({ ORVANE_DEV_DOWNLOAD_RATE: '' });
  assert.ok(free.seconds < slowed.seconds / 2, `unlimited: ${free.seconds} s, limited: ${slowed.seconds} s`);
  await assert.rejects(startDevServer({ env: { ORVANE_DEV_DOWNLOAD_RATE: 'fast' } }), /ORVANE_DEV_DOWNLOAD_RATE/);
});
