// A package and its manifest must satisfy the installer: the signature verifies with the
// build's public key, and the file list is exactly what the archive holds.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, createPublicKey, verify } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { bearer, DEMO, startDevServer } from '../test-support/server.mjs';
import { readZip } from '../test-support/zip-reader.mjs';
import { entryPathProblem } from '../lib/entry-path.mjs';

const settings = JSON.parse(readFileSync(new URL('../../build-settings.json', import.meta.url), 'utf8'));
const publicKey = createPublicKey({
  key: Buffer.from('302a300506032b6570032100' + settings.manifestPublicKeyHex, 'hex'),
  format: 'der',
  type: 'spki',
});
const sha256 = (data) => createHash('sha256').update(data).digest('hex');

let server;
let accessToken;
before(async () => {
  server = await startDevServer();
  const login = await server.post('/api/v1/auth/login', DEMO);
  accessToken = login.json.tokens.accessToken;
});
after(() => server?.stop());

async function authorizeAndFetch(version, platform) {
  const auth = await server.post('/api/v1/downloads/authorize', { productId: 'brivel', version, platform }, bearer(accessToken));
  assert.equal(auth.status, 200, auth.body.toString());
  const url = new URL(auth.json.url);
  assert.equal(url.origin, server.origin);
  const download = await server.get(url.pathname + url.search);
  assert.equal(download.status, 200);
  return { auth: auth.json, bytes: download.body };
}

for (const platform of ['windows', 'macos']) {
  test(`the ${platform} manifest is signed by the build's key and lists exactly the package's files`, async () => {
    const { auth, bytes } = await authorizeAndFetch('1.2.0', platform);

    const parts = auth.manifest.split('.');
    assert.equal(parts.length, 4);
    assert.equal(parts[0], 'VP1');
    assert.equal(parts[1], settings.manifestKeyId);
    assert.match(parts[2], /^[A-Za-z0-9_-]+$/);
    assert.match(parts[3], /^[A-Za-z0-9_-]{86}$/);
    const signed = Buffer.from(auth.manifest.slice(0, auth.manifest.lastIndexOf('.')), 'ascii');
    assert.ok(verify(null, signed, publicKey, Buffer.from(parts[3], 'base64url')), 'signature verifies');

    const payload = JSON.parse(Buffer.from(parts[2], 'base64url').toString('utf8'));
    assert.deepEqual(Object.keys(payload), [
      'v', 'typ', 'product', 'version', 'platform', 'format', 'package', 'install', 'files', 'issuedAt',
    ]);
    assert.equal(payload.v, 1);
    assert.equal(payload.typ, 'orvane-package');
    assert.equal(payload.product, 'brivel');
    assert.equal(payload.version, '1.2.0');
    assert.equal(payload.platform, platform);
    assert.equal(payload.format, 'vst3');
    assert.deepEqual(payload.install, { root: 'Brivel.vst3' });
    assert.ok(Number.isInteger(payload.issuedAt) && Math.abs(payload.issuedAt - Date.now() / 1000) < 60);

    // The package itself: hash and size as signed and as the authorization says.
    assert.deepEqual(payload.package, { sha256: sha256(bytes), size: bytes.length });
    assert.equal(auth.sha256, payload.package.sha256);
    assert.equal(auth.sizeBytes, bytes.length);
    assert.ok(Date.parse(auth.expiresAt) > Date.now());

    // Every file entry of the archive is listed with its size and hash, and nothing else is.
    const entries = readZip(bytes);
    const files = entries.filter((e) => !e.name.endsWith('/'));
    assert.deepEqual(
      payload.files,
      files.map((e) => ({ path: e.name, size: e.data.length, sha256: sha256(e.data) })),
    );
    const folded = new Set();
    for (const entry of entries) {
      const name = entry.name.replace(/\/+$/, '');
      assert.equal(entryPathProblem(name), null, name);
      assert.ok(name === 'Brivel.vst3' || name.startsWith('Brivel.vst3/'), name);
      assert.ok(!folded.has(name.toLowerCase()), `duplicate ${name}`);
      folded.add(name.toLowerCase());
      assert.ok((entry.flags & 0x0001) === 0, 'not encrypted');
      const type = entry.mode & 0xf000;
      assert.ok(type === 0 || type === 0x4000 || type === 0x8000, `${name} is a plain file or folder`);
      if (entry.name.endsWith('/')) {
        // A folder entry must be the root or hold a listed file.
        assert.ok(name === 'Brivel.vst3' || payload.files.some((f) => f.path.startsWith(`${name}/`)), name);
      }
    }
    assert.ok(files.some((e) => e.method === 8) && files.some((e) => e.method === 0), 'both entry methods');
  });
}

test('an independent unzip accepts the package', async (t) => {
  try {
    execFileSync('unzip', ['-v'], { stdio: 'ignore' });
  } catch {
    t.skip('unzip is not installed');
    return;
  }
  const { bytes } = await authorizeAndFetch('1.2.0', 'windows');
  const dir = mkdtempSync(path.join(tmpdir(), 'brivel-'));
  try {
    writeFileSync(path.join(dir, 'p.zip'), bytes);
    execFileSync('unzip', ['-tq', path.join(dir, 'p.zip')], { stdio: 'pipe' });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('packages of different versions differ, and each version rebuilds identically', async () => {
  const a = await authorizeAndFetch('1.2.0', 'windows');
  const b = await authorizeAndFetch('1.2.0', 'windows');
  const older = await authorizeAndFetch('1.1.0', 'windows');
  assert.equal(a.auth.sha256, b.auth.sha256);
  assert.notEqual(a.auth.sha256, older.auth.sha256);
  assert.notEqual(a.auth.manifest, older.auth.manifest);
});

test('the catalogue offers the latest release that authorization serves', async () => {
  const before = await server.get('/api/v1/products');
  assert.equal(before.json[0].latest.version, '1.2.0');
  const set = await server.post('/__test/latest-version', { version: '1.3.0' });
  assert.equal(set.status, 200);
  const products = await server.get('/api/v1/products');
  const brivel = products.json.find((p) => p.id === 'brivel');
  assert.equal(brivel.latest.version, '1.3.0');
  const { auth, bytes } = await authorizeAndFetch('1.3.0', 'windows');
  assert.equal(brivel.latest.sizeBytes.windows, bytes.length);
  assert.equal(auth.version, '1.3.0');
  // Earlier releases stay available; unknown ones are not found.
  assert.equal((await server.post('/api/v1/downloads/authorize', { productId: 'brivel', version: '1.2.0', platform: 'windows' }, bearer(accessToken))).status, 200);
  const missing = await server.post('/api/v1/downloads/authorize', { productId: 'brivel', version: '9.9.9', platform: 'windows' }, bearer(accessToken));
  assert.equal(missing.status, 404);
  assert.equal(missing.json.code, 'not_found');
  await server.post('/__test/reset', {});
  accessToken = (await server.post('/api/v1/auth/login', DEMO)).json.tokens.accessToken;
});

test('entry-path rules that guard the built packages', () => {
  const cases = [
    ['Brivel.vst3/Contents/Resources/Presets/Glass Hall (Long).txt', null],
    [`${'a'.repeat(100)}/${'b'.repeat(100)}/${'c'.repeat(38)}`, null],
    [`${'a'.repeat(100)}/${'b'.repeat(100)}/${'c'.repeat(39)}`, 'path length'],
    ['/Brivel.vst3/x', 'absolute path'],
    ['Brivel.vst3//x', 'empty component'],
    [`Brivel.vst3/${'b'.repeat(101)}`, 'component length'],
    ['Brivel.vst3/../x', 'dot component'],
    ['Brivel.vst3/a\\b', 'character'],
    ['Brivel.vst3/é', 'character'],
    ['Brivel.vst3/...', 'component ending'],
    ['Brivel.vst3/ x', 'component ending'],
    ['Brivel.vst3/CON.txt', 'device name'],
    ['Brivel.vst3/con .txt', 'device name'],
    ['Brivel.vst3/lpt0', 'device name'],
    ['Brivel.vst3/com10', null],
    ['Brivel.vst3/.con', null],
    [`${'c'.repeat(101)}/..`, 'component length'],
  ];
  for (const [p, expected] of cases) assert.equal(entryPathProblem(p), expected, p);
});
