// Package downloads: byte ranges for resuming, exact lengths, no content coding, and
// addresses that only work with a valid grant for a package known by its hash.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { authorizedPackagePath, DEMO, startDevServer } from '../test-support/server.mjs';
import { EventEmitter } from 'node:events';
import { DownloadGrants, servePackage } from '../lib/downloads.mjs';

let server;
let url; // path and query of the authorized package
let pkg; // the whole package
before(async () => {
  server = await startDevServer();
  url = await authorizedPackagePath(server, DEMO);
  pkg = (await server.get(url)).body;
});
after(() => server?.stop());

test('Range answers: 206 with the exact slice, 416 beyond the end, 200 when the range is ignored', async () => {
  const n = pkg.length;
  assert.ok(n > 2000);
  const cases = [
    // [Range header, status, first byte, last byte]
    [undefined, 200, 0, n - 1],
    ['bytes=0-', 206, 0, n - 1],
    ['bytes=1000-', 206, 1000, n - 1],
    [`bytes=${n - 1}-`, 206, n - 1, n - 1],
    ['bytes=10-19', 206, 10, 19],
    [`bytes=10-${n + 500}`, 206, 10, n - 1],
    ['bytes=-16', 206, n - 16, n - 1],
    [`bytes=-${n + 5}`, 206, 0, n - 1],
    [`bytes=${n}-`, 416],
    [`bytes=${n + 1000}-${n + 2000}`, 416],
    ['bytes=-0', 416],
    ['bytes=20-10', 200, 0, n - 1], // not a valid range: ignored
    ['bytes=0-1,5-6', 200, 0, n - 1], // several ranges: the whole package instead
    ['items=0-5', 200, 0, n - 1],
  ];
  for (const [range, status, first, last] of cases) {
    const headers = { 'Accept-Encoding': 'gzip, deflate, br' };
    if (range) headers.Range = range;
    const res = await server.get(url, { headers });
    const label = `Range ${range}`;
    assert.equal(res.status, status, label);
    assert.equal(res.headers['content-encoding'], undefined, label);
    assert.equal(Number(res.headers['content-length']), res.body.length, label);
    if (status === 416) {
      assert.equal(res.headers['content-range'], `bytes */${n}`, label);
      assert.equal(res.body.length, 0, label);
      continue;
    }
    assert.ok(res.body.equals(pkg.subarray(first, last + 1)), label);
    if (status === 206) assert.equal(res.headers['content-range'], `bytes ${first}-${last}/${n}`, label);
    else assert.equal(res.headers['content-range'], undefined, label);
    assert.equal(res.headers['accept-ranges'], 'bytes', label);
  }
});

test('a resumed download joins to the whole package', async () => {
  const cut = 4321;
  const head = (await server.get(url, { headers: { Range: `bytes=0-${cut - 1}` } })).body;
  const tail = (await server.get(url, { headers: { Range: `bytes=${cut}-` } })).body;
  assert.ok(Buffer.concat([head, tail]).equals(pkg));
});

test('only a valid grant for a known hash fetches a package', async () => {
  const [pathname, query] = url.split('?');
  const grant = new URLSearchParams(query).get('grant');
  const [expires, mac] = grant.split('.');
  const otherHash = 'a'.repeat(64);
  const flipped = mac[0] === 'A' ? `B${mac.slice(1)}` : `A${mac.slice(1)}`;
  const cases = [
    [pathname, 403], // no grant
    [`${pathname}?grant=${expires}.${flipped}`, 403],
    [`${pathname}?grant=${Number(expires) + 1}.${mac}`, 403], // a later expiry is not signed
    [`${pathname}?grant=1.${mac}`, 403],
    [`/packages/${otherHash}.orvanepkg?grant=${grant}`, 404],
    [`/packages/..%2F..%2Fetc%2Fpasswd?grant=${grant}`, 404],
    [`/packages/${pathname.slice(10).toUpperCase()}?grant=${grant}`, 404],
  ];
  for (const [target, status] of cases) {
    const res = await server.get(target);
    assert.equal(res.status, status, target);
  }
});

test('a grant stops working when it expires and only for its own package', () => {
  const grants = new DownloadGrants();
  const hash = 'b'.repeat(64);
  const grant = grants.grant(hash, 1000);
  assert.equal(grants.allows(hash, grant, 999), true);
  assert.equal(grants.allows(hash, grant, 1000), false);
  assert.equal(grants.allows('c'.repeat(64), grant, 999), false);
  assert.equal(new DownloadGrants().allows(hash, grant, 999), false); // another run's key
});

// A reader slower than the server: every write is held back until the next 'drain'.
class SlowResponse extends EventEmitter {
  constructor() {
    super();
    this.received = 0;
    this.closeListeners = [];
  }
  writeHead(status) {
    this.status = status;
  }
  write(bytes) {
    this.received += bytes.length;
    this.closeListeners.push(this.listenerCount('close'));
    setImmediate(() => this.emit('drain'));
    return false;
  }
  end() {
    this.ended = true;
  }
}

test('a large body to a slow reader adds no listener per chunk', async () => {
  const body = Buffer.alloc(8 * 1024 * 1024, 7);
  const pkg = { size: body.length, sha256: 'd'.repeat(64), parts: [body] };
  const warnings = [];
  const onWarning = (warning) => warnings.push(warning.name);
  process.on('warning', onWarning);
  try {
    for (const bytesPerSecond of [0, 512 * 1024 * 1024]) {
      const res = new SlowResponse();
      await servePackage({ method: 'GET', headers: {} }, res, pkg, { bytesPerSecond });
      assert.equal(res.received, body.length);
      assert.ok(res.ended);
      assert.ok(res.closeListeners.length >= 8, `${res.closeListeners.length} writes`);
      assert.deepEqual(new Set(res.closeListeners), new Set([1]), `close listeners per write: ${res.closeListeners}`);
    }
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepEqual(warnings, []);
  } finally {
    process.off('warning', onWarning);
  }
});
