// The setup-program form of the package: the back end's test setup program, served with a
// manifest of format "installer" that lists the files the program places.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { bearer, DEMO, startDevServer } from '../test-support/server.mjs';
import { repoDir } from '../lib/config.mjs';

const sha256 = (data) => createHash('sha256').update(data).digest('hex');
const program = path.join(process.env.ORVANE_BUILD_DIR || path.join(repoDir, 'build'), 'orvane-setup-fixture');
const skip = existsSync(program) ? false : `no test setup program at ${program} (build the back end first)`;

let server;
before(async () => {
  if (!skip) server = await startDevServer({ env: { ORVANE_DEV_SETUP_PROGRAM: program } });
});
after(() => server?.stop());

async function authorize(version = '1.2.0') {
  const token = (await server.post('/api/v1/auth/login', DEMO)).json.tokens.accessToken;
  const auth = await server.post('/api/v1/downloads/authorize', { productId: 'brivel', version, platform: 'windows' }, bearer(token));
  assert.equal(auth.status, 200);
  const payload = JSON.parse(Buffer.from(auth.json.manifest.split('.')[2], 'base64url').toString('utf8'));
  const u = new URL(auth.json.url);
  return { auth, payload, download: await server.get(u.pathname + u.search) };
}

test('the setup-program form serves the program with its version and the files it places', { skip }, async () => {
  await server.post('/__test/reset', {});
  const switched = await server.post('/__test/package-form', { form: 'installer' });
  assert.equal(switched.status, 200, switched.body.toString());
  assert.equal(switched.json.form, 'installer');

  const { auth, payload, download } = await authorize();
  assert.equal(payload.format, 'installer');
  assert.equal(download.status, 200);
  assert.deepEqual(payload.package, { sha256: sha256(download.body), size: download.body.length });
  assert.equal(auth.json.sha256, payload.package.sha256);
  assert.ok(download.body.subarray(-28).toString('latin1').endsWith('\norvane-setup-version=1.2.0\n'));
  const placed = JSON.parse(execFileSync(program, ['--files'], { encoding: 'utf8' }));
  assert.deepEqual(
    payload.files,
    placed.map(({ path: p, content }) => ({ path: `Brivel.vst3/${p}`, size: content.length, sha256: sha256(content) })),
  );
  // Each version is its own package.
  const older = await authorize('1.1.0');
  assert.notEqual(older.payload.package.sha256, payload.package.sha256);

  // A reset brings back the bundle archive.
  await server.post('/__test/reset', {});
  assert.equal((await authorize()).payload.format, 'vst3');
});

test('the package-form control refuses an unknown form and a missing program', { skip }, async () => {
  await server.post('/__test/reset', {});
  const unknown = await server.post('/__test/package-form', { form: 'msi' });
  assert.equal(unknown.status, 422);
  assert.equal(unknown.json.code, 'validation');

  const missing = await startDevServer({ env: { ORVANE_DEV_SETUP_PROGRAM: '/nonexistent/orvane-setup-fixture' } });
  try {
    const answer = await missing.post('/__test/package-form', { form: 'installer' });
    assert.equal(answer.status, 422);
    assert.match(answer.json.message, /no usable setup program/);
    // Still the bundle archive.
    const token = (await missing.post('/api/v1/auth/login', DEMO)).json.tokens.accessToken;
    const auth = await missing.post(
      '/api/v1/downloads/authorize',
      { productId: 'brivel', version: '1.2.0', platform: 'windows' },
      bearer(token),
    );
    const payload = JSON.parse(Buffer.from(auth.json.manifest.split('.')[2], 'base64url').toString('utf8'));
    assert.equal(payload.format, 'vst3');
  } finally {
    missing.stop();
  }
});
