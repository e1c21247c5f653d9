// Large packages and the controls that make downloads and authorizations slow or fail, as the
// end-to-end tests and the benchmark use them against a real install.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import https from 'node:https';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { bearer, DEMO, startDevServer } from '../test-support/server.mjs';
import { readZip } from '../test-support/zip-reader.mjs';

const sha256 = (data) => createHash('sha256').update(data).digest('hex');
const AUTHORIZE = '/api/v1/downloads/authorize';
const BRIVEL = { productId: 'brivel', version: '1.2.0', platform: 'windows' };

let server;
let token;
before(async () => {
  server = await startDevServer();
});
after(() => server?.stop());

async function fresh() {
  await server.post('/__test/reset', {});
  token = (await server.post('/api/v1/auth/login', DEMO)).json.tokens.accessToken;
}

async function authorize(body = BRIVEL) {
  return server.post(AUTHORIZE, body, bearer(token));
}

const target = (auth) => {
  const u = new URL(auth.json.url);
  return u.pathname + u.search;
};

async function timed(action) {
  const began = Date.now();
  const result = await action();
  return { result, ms: Date.now() - began };
}

test('a package of a set size is exact, hashes to its manifest and unpacks to the listed files', async () => {
  await fresh();
  const size = 3_000_000;
  const set = await server.post('/__test/package-size', { bytes: size });
  assert.equal(set.status, 200, set.body.toString());
  assert.equal(set.json.sizeBytes, size);

  const products = await server.get('/api/v1/products');
  assert.equal(products.json[0].latest.sizeBytes.windows, size);
  const auth = await authorize();
  assert.equal(auth.json.sizeBytes, size);
  const whole = (await server.get(target(auth))).body;
  assert.equal(whole.length, size);
  assert.equal(sha256(whole), auth.json.sha256);

  const payload = JSON.parse(Buffer.from(auth.json.manifest.split('.')[2], 'base64url').toString('utf8'));
  assert.deepEqual(payload.package, { sha256: auth.json.sha256, size });
  const entries = new Map(readZip(whole).filter((e) => !e.name.endsWith('/')).map((e) => [e.name, e.data]));
  assert.deepEqual([...entries.keys()].sort(), payload.files.map((f) => f.path).sort());
  for (const file of payload.files) {
    assert.equal(entries.get(file.path).length, file.size, file.path);
    assert.equal(sha256(entries.get(file.path)), file.sha256, file.path);
  }
  const padding = payload.files.find((f) => f.path.endsWith('Impulses.bin'));
  assert.ok(padding.size > 2_900_000, 'the padding file carries the size');
  assert.ok(new Set(entries.get(padding.path).subarray(0, 4096)).size > 200, 'the padding is not a run of one byte');

  // Ranges across the generated body and the buffers around it give the same bytes.
  for (const [first, last] of [[0, 99], [40, 1_500_000], [size - 70_000, size - 1], [1_048_570, 1_048_590]]) {
    const part = await server.get(target(auth), { headers: { Range: `bytes=${first}-${last}` } });
    assert.equal(part.status, 206);
    assert.ok(part.body.equals(whole.subarray(first, last + 1)), `bytes ${first}-${last}`);
  }

  // Back to the natural size: a new package; the large one stays downloadable by its address.
  await server.post('/__test/package-size', { bytes: null });
  const small = await authorize();
  assert.ok(small.json.sizeBytes < 100_000);
  assert.notEqual(small.json.sha256, auth.json.sha256);
  assert.equal((await server.request('HEAD', target(auth))).headers['content-length'], String(size));
});

test('package-size refuses sizes the installer or the package cannot have, and keeps the old size', async () => {
  await fresh();
  const natural = (await authorize()).json.sizeBytes;
  for (const bytes of [-1, 1.5, '4MiB', true, 256 * 1024 * 1024 + 1, 1000]) {
    const res = await server.post('/__test/package-size', { bytes });
    assert.equal(res.status, 422, `bytes ${bytes}`);
    assert.equal(res.json.code, 'validation', `bytes ${bytes}`);
  }
  assert.equal((await authorize()).json.sizeBytes, natural);
});

test('ORVANE_DEV_PACKAGE_BYTES sets the size at start; a bad value stops the start with a message', async () => {
  const big = await startDevServer({ env: { ORVANE_DEV_PACKAGE_BYTES: '4MiB' } });
  try {
    assert.equal((await big.get('/api/v1/products')).json[0].latest.sizeBytes.windows, 4 * 1024 * 1024);
    await big.post('/__test/package-size', { bytes: 0 }); // 0 and null both mean the natural size
    assert.ok((await big.get('/api/v1/products')).json[0].latest.sizeBytes.windows < 100_000);
    await big.post('/__test/reset', {});
    assert.equal((await big.get('/api/v1/products')).json[0].latest.sizeBytes.windows, 4 * 1024 * 1024);
  } finally {
    await big.stop();
  }
  for (const value of ['300MiB', 'large', '100']) {
    await assert.rejects(startDevServer({ env: { ORVANE_DEV_PACKAGE_BYTES: value } }), /ORVANE_DEV_PACKAGE_BYTES|bytes/, value);
  }
});

test('download-speed slows package bodies down until it is lifted, and survives a client that leaves', async () => {
  await fresh();
  await server.post('/__test/package-size', { bytes: 400_000 });
  const auth = await authorize();
  const fast = await timed(() => server.get(target(auth)));
  const set = await server.post('/__test/download-speed', { bytesPerSecond: 800_000 });
  assert.equal(set.status, 200);
  const slow = await timed(() => server.get(target(auth)));
  assert.ok(slow.result.body.equals(fast.result.body));
  assert.ok(slow.ms >= 400, `400 KB at 800 KB/s took ${slow.ms} ms`);

  // A client that goes away mid-body (the app's Cancel) leaves the server answering.
  const url = new URL(target(auth), server.origin);
  const ca = readFileSync(path.join(path.dirname(new URL(import.meta.url).pathname), '..', '.data', 'ca.pem'));
  await new Promise((resolve, reject) => {
    const req = https.get(url, { ca }, (res) => {
      res.once('data', () => {
        req.destroy();
        resolve();
      });
    });
    req.on('error', (e) => (e.code === 'ECONNRESET' ? resolve() : reject(e)));
  });
  assert.equal((await server.get('/api/v1/products')).status, 200);

  await server.post('/__test/download-speed', { bytesPerSecond: null });
  const lifted = await timed(() => server.get(target(auth)));
  assert.ok(lifted.ms < slow.ms / 2, `unthrottled ${lifted.ms} ms vs ${slow.ms} ms`);

  for (const bytesPerSecond of [-5, 10, 'fast', 1.5]) {
    assert.equal((await server.post('/__test/download-speed', { bytesPerSecond })).status, 422, `${bytesPerSecond}`);
  }
});

test('fail-next and delay-next reach the next package download whatever its hash, once each', async () => {
  await fresh();
  const auth = await authorize();
  const older = await authorize({ ...BRIVEL, version: '1.1.0' });
  assert.equal((await server.post('/__test/fail-next', { path: '/packages/', status: 404 })).status, 200);
  assert.equal((await server.post('/__test/fail-next', { path: '/packages/', status: 503 })).status, 200);
  // API requests are not touched by a package failure.
  assert.equal((await server.get('/api/v1/products')).status, 200);
  assert.equal((await server.get(target(older))).status, 404);
  assert.equal((await server.get(target(auth))).status, 503);
  assert.equal((await server.get(target(auth))).status, 200);

  // A failure queued for one exact package path goes before the general one, and only there.
  const exact = new URL(auth.json.url).pathname;
  await server.post('/__test/fail-next', { path: exact, status: 410 });
  assert.equal((await server.get(target(older))).status, 200);
  assert.equal((await server.get(target(auth))).status, 410);

  assert.equal((await server.post('/__test/delay-next', { path: '/packages/', milliseconds: 500 })).status, 200);
  const held = await timed(() => server.get(target(auth)));
  assert.equal(held.result.status, 200);
  assert.ok(held.ms >= 450, `held ${held.ms} ms`);
  const next = await timed(() => server.get(target(auth)));
  assert.ok(next.ms < 450, `the delay applied twice (${next.ms} ms)`);
});

test('an authorization can be held back or failed on demand, then works again', async () => {
  await fresh();
  await server.post('/__test/delay-next', { path: 'downloads/authorize', milliseconds: 500 });
  const held = await timed(() => authorize());
  assert.equal(held.result.status, 200);
  assert.ok(held.ms >= 450, `held ${held.ms} ms`);

  // Delay then failure: a slow refusal.
  await server.post('/__test/delay-next', { path: 'downloads/authorize', milliseconds: 300 });
  await server.post('/__test/fail-next', { path: 'downloads/authorize', status: 409 });
  const refused = await timed(() => authorize());
  assert.equal(refused.result.status, 409);
  assert.equal(refused.result.json.code, 'conflict');
  assert.ok(refused.ms >= 250);
  assert.equal((await authorize()).status, 200);

  const cases = [
    [{ path: '/__test/reset', milliseconds: 10 }, 'path'],
    [{ path: 'downloads/authorize', milliseconds: 0 }, 'milliseconds'],
    [{ path: 'downloads/authorize', milliseconds: '5' }, 'milliseconds'],
    [{ milliseconds: 5 }, 'path'],
  ];
  for (const [body, field] of cases) {
    const res = await server.post('/__test/delay-next', body);
    assert.equal(res.status, 422, JSON.stringify(body));
    assert.ok(field in res.json.fields, JSON.stringify(body));
  }
});

test('reset lifts the speed limit, pending delays and failures, and the package size', async () => {
  await fresh();
  await server.post('/__test/package-size', { bytes: 2_000_000 });
  await server.post('/__test/download-speed', { bytesPerSecond: 2048 });
  await server.post('/__test/delay-next', { path: '/packages/', milliseconds: 5000 });
  await server.post('/__test/fail-next', { path: '/packages/', status: 500 });
  await fresh();
  const auth = await authorize();
  assert.ok(auth.json.sizeBytes < 100_000);
  const got = await timed(() => server.get(target(auth)));
  assert.equal(got.result.status, 200);
  assert.ok(got.ms < 2000, `${got.ms} ms`);
});
