// The answers the page relies on beyond the happy path: sign-in throttling with
// Retry-After, the error body shape, CORS for the page's origins, and injected failures.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { bearer, DEMO, startDevServer, TWO_STEP } from '../test-support/server.mjs';

const SERVER_CODES = ['validation', 'invalid_credentials', 'unauthorized', 'forbidden', 'conflict', 'not_found', 'rate_limited', 'unknown'];

let server;
before(async () => {
  server = await startDevServer();
});
after(() => server?.stop());
beforeEach(() => server.post('/__test/reset', {}));

function assertErrorShape(res, status, code, label) {
  assert.equal(res.status, status, label);
  assert.match(res.headers['content-type'], /^application\/json/, label);
  assert.ok(SERVER_CODES.includes(res.json.code), label);
  assert.equal(res.json.code, code, label);
  assert.equal(typeof res.json.message, 'string', label);
  assert.ok(res.json.message.trim().length > 0, label);
  if (res.json.fields !== undefined) {
    assert.equal(code, 'validation', label);
    for (const list of Object.values(res.json.fields)) {
      assert.ok(Array.isArray(list) && list.every((m) => typeof m === 'string'), label);
    }
  }
}

test('repeated wrong passwords lock sign-in with Retry-After, even for the right password', async () => {
  const origin = { headers: { Origin: 'orvane://orvane.localhost' } };
  for (let i = 0; i < 5; i++) {
    const res = await server.post('/api/v1/auth/login', { ...DEMO, password: `Wrong-Password-${i}` }, origin);
    assertErrorShape(res, 401, 'invalid_credentials', `attempt ${i + 1}`);
  }
  const locked = await server.post('/api/v1/auth/login', DEMO, origin);
  assertErrorShape(locked, 429, 'rate_limited', 'locked');
  const seconds = locked.json.retryAfterSeconds;
  assert.ok(Number.isInteger(seconds) && seconds > 0 && seconds <= 30, String(seconds));
  assert.equal(locked.headers['retry-after'], String(seconds));
  // The page reads Retry-After across origins only when it is exposed.
  assert.match(locked.headers['access-control-expose-headers'], /Retry-After/i);
  assert.equal(locked.json.tokens, undefined);

  // Another account is not locked by this one's failures.
  assert.equal((await server.post('/api/v1/auth/login', { ...TWO_STEP, code: '000000' })).json?.code === 'rate_limited', false);
});

test('wrong two-step codes count towards the lock too', async () => {
  for (let i = 0; i < 5; i++) {
    const res = await server.post('/api/v1/auth/login', { ...TWO_STEP, code: 'abcdef' });
    assertErrorShape(res, 422, 'validation', `code attempt ${i + 1}`);
    assert.ok(res.json.fields.code);
  }
  assertErrorShape(await server.post('/api/v1/auth/login', TWO_STEP), 429, 'rate_limited', 'locked');
});

test('error answers carry the code and message the page shows', async () => {
  const login = await server.post('/api/v1/auth/login', DEMO);
  const token = login.json.tokens.accessToken;
  const cases = [
    ['GET', '/api/v1/account', undefined, {}, 401, 'unauthorized'],
    ['GET', '/api/v1/account', undefined, bearer('ovat.forged-token'), 401, 'unauthorized'],
    ['GET', '/api/v1/activity', undefined, { headers: { Authorization: token } }, 401, 'unauthorized'],
    ['POST', '/api/v1/downloads/authorize', { productId: 'brivel', version: '1.2.0', platform: 'windows' }, {}, 401, 'unauthorized'],
    ['POST', '/api/v1/downloads/authorize', { productId: 'other', version: '1.2.0', platform: 'windows' }, bearer(token), 404, 'not_found'],
    ['POST', '/api/v1/downloads/authorize', { productId: 'brivel', version: '1.2', platform: 'linux' }, bearer(token), 422, 'validation'],
    ['POST', '/api/v1/downloads/authorize', { productId: 'brivel' }, bearer(token), 422, 'validation'],
    ['POST', '/api/v1/auth/login', '{"email":', {}, 400, 'validation'],
    ['POST', '/api/v1/auth/login', '[1,2]', {}, 400, 'validation'],
    ['POST', '/api/v1/auth/login', { email: 'demo@orvane.test' }, {}, 422, 'validation'],
    ['POST', '/api/v1/auth/login', { email: 'nobody@orvane.test', password: 'Whatever-123!' }, {}, 401, 'invalid_credentials'],
    ['POST', '/api/v1/auth/login', 'x'.repeat(70 * 1024), {}, 413, 'validation'],
    ['GET', '/api/v1/nothing-here', undefined, {}, 404, 'not_found'],
    ['GET', '/api/v1/auth/login', undefined, {}, 405, 'unknown'],
  ];
  for (const [method, path, body, options, status, code] of cases) {
    const res = await server.request(method, path, { body, ...options });
    assertErrorShape(res, status, code, `${method} ${path} ${JSON.stringify(body)?.slice(0, 60)}`);
  }
  const invalid = await server.post('/api/v1/downloads/authorize', { productId: 'brivel', version: '1.2', platform: 'linux' }, bearer(token));
  assert.deepEqual(Object.keys(invalid.json.fields).sort(), ['platform', 'version']);
});

test('CORS: the page origins are allowed with preflight; other origins are refused', async () => {
  const cases = [
    ['orvane://orvane.localhost', true],
    ['http://orvane.localhost', true],
    ['http://localhost:5173', true],
    ['http://127.0.0.1:4173', true],
    ['http://localhost', true],
    ['https://orvane.localhost', false],
    ['http://orvane.localhost.evil.test', false],
    ['http://localhost:5173.evil.test', false],
    ['http://localhost:99999', false],
    ['https://evil.test', false],
    ['null', false],
  ];
  for (const [origin, allowed] of cases) {
    const preflight = await server.request('OPTIONS', '/api/v1/auth/login', {
      headers: { Origin: origin, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'content-type,authorization' },
    });
    const products = await server.get('/api/v1/products', { headers: { Origin: origin } });
    if (allowed) {
      assert.equal(preflight.status, 204, origin);
      assert.equal(preflight.headers['access-control-allow-origin'], origin);
      assert.match(preflight.headers['access-control-allow-headers'], /authorization/i);
      assert.match(preflight.headers['access-control-allow-headers'], /content-type/i);
      assert.match(preflight.headers['access-control-allow-methods'], /POST/);
      assert.equal(products.status, 200, origin);
      assert.equal(products.headers['access-control-allow-origin'], origin);
    } else {
      assert.equal(preflight.headers['access-control-allow-origin'], undefined, origin);
      assertErrorShape(products, 403, 'forbidden', origin);
      assert.equal(products.headers['access-control-allow-origin'], undefined, origin);
    }
  }
});

test('fail-next answers one injected failure, then the path works again', async () => {
  const cases = [
    [{ path: 'products', status: 503 }, 503, (res) => assert.equal(res.json.code, 'unknown')],
    [{ path: '/api/v1/products', status: 429, retryAfterSeconds: 30 }, 429, (res) => {
      assert.equal(res.json.code, 'rate_limited');
      assert.equal(res.json.retryAfterSeconds, 30);
      assert.equal(res.headers['retry-after'], '30');
    }],
    [{ path: 'products', status: 200, body: 'not json' }, 200, (res) => assert.equal(res.body.toString(), 'not json')],
    [{ path: 'products', status: 200, body: null }, 200, (res) => assert.equal(res.body.toString(), 'null')],
    [{ path: 'products', status: 422, body: { code: 'validation', message: 'x', fields: { a: 'b' } } }, 422,
      (res) => assert.deepEqual(res.json.fields, { a: 'b' })],
  ];
  for (const [failure, status, check] of cases) {
    assert.equal((await server.post('/__test/fail-next', failure)).status, 200);
    const res = await server.get('/api/v1/products', { headers: { Origin: 'http://localhost:5173' } });
    assert.equal(res.status, status, JSON.stringify(failure));
    assert.equal(res.headers['access-control-allow-origin'], 'http://localhost:5173');
    check(res);
    assert.equal((await server.get('/api/v1/products')).status, 200, 'only once');
  }
  await server.post('/__test/fail-next', { path: 'products', status: 0 });
  await assert.rejects(server.get('/api/v1/products'));
  assert.equal((await server.get('/api/v1/products')).status, 200);
});

test('the catalogue, account and activity records have the members the page reads', async () => {
  const products = await server.get('/api/v1/products');
  assert.equal(products.status, 200);
  const brivel = products.json.find((p) => p.id === 'brivel');
  for (const key of ['id', 'name', 'category', 'developer', 'description', 'artwork', 'platforms', 'installTargets', 'latest']) {
    assert.ok(key in brivel, key);
  }
  assert.ok(brivel.installTargets.some((t) => t.platform === 'windows' && t.format === 'VST3' && t.bundleName === 'Brivel.vst3'));
  assert.match(brivel.latest.version, /^\d+\.\d+\.\d+$/);
  assert.ok(Number.isInteger(brivel.latest.sizeBytes.windows) && Number.isInteger(brivel.latest.sizeBytes.macos));
  // The artwork is served by this server, so the page's image policy allows it.
  const art = new URL(brivel.artwork);
  assert.equal(art.origin, server.origin);
  const image = await server.get(art.pathname);
  assert.equal(image.status, 200);
  assert.equal(image.headers['content-type'], 'image/svg+xml');
  assert.match(image.body.toString(), /^<svg[\s>]/);

  const token = (await server.post('/api/v1/auth/login', DEMO)).json.tokens.accessToken;
  const me = await server.get('/api/v1/account', bearer(token));
  assert.deepEqual(Object.keys(me.json).sort(), ['email', 'emailVerified', 'memberSince', 'name']);
  const activity = (await server.get('/api/v1/activity', bearer(token))).json;
  assert.ok(activity.length > 0);
  for (const entry of activity) assert.deepEqual(Object.keys(entry), ['id', 'at', 'kind', 'message']);
  const times = activity.map((e) => Date.parse(e.at));
  assert.deepEqual([...times].sort((a, b) => b - a), times, 'newest first');
});
