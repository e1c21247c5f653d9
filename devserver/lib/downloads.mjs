// Package downloads: addresses carry a signed, expiring grant, the path names a package by
// its SHA-256 only, and byte ranges let an interrupted download resume.
import { createHmac, randomBytes, timingSafeEqual } from 'node:crypto';
import { once } from 'node:events';
import { setTimeout as sleep } from 'node:timers/promises';
import { packageBytes } from './packages.mjs';

export const PACKAGE_PATH = /^\/packages\/([0-9a-f]{64})\.orvanepkg$/;

export class DownloadGrants {
  constructor() {
    this.key = randomBytes(32);
  }

  mac(sha256, expires) {
    return createHmac('sha256', this.key).update(`${sha256}.${expires}`).digest('base64url');
  }

  /** The query value that lets the holder fetch one package until `expires` (Unix seconds). */
  grant(sha256, expires) {
    return `${expires}.${this.mac(sha256, expires)}`;
  }

  allows(sha256, grant, nowSeconds = Date.now() / 1000) {
    const match = /^([0-9]{1,12})\.([A-Za-z0-9_-]{43})$/.exec(grant ?? '');
    if (!match) return false;
    const expected = Buffer.from(this.mac(sha256, match[1]));
    const given = Buffer.from(match[2]);
    return timingSafeEqual(expected, given) && Number(match[1]) > nowSeconds;
  }
}

/**
 * Reads a Range header against a size. Answers { start, end } for one satisfiable range,
 * 'unsatisfiable', or null when the header is absent or not one plain byte range (then the
 * whole package is sent, as HTTP allows).
 */
export function parseRange(header, size) {
  if (header === undefined) return null;
  const match = /^bytes=([0-9]*)-([0-9]*)$/.exec(header.trim());
  if (!match || (match[1] === '' && match[2] === '')) return null;
  if (match[1] === '') {
    const suffix = Number(match[2]);
    if (suffix === 0 || size === 0) return 'unsatisfiable';
    return { start: Math.max(0, size - suffix), end: size - 1 };
  }
  const start = Number(match[1]);
  const last = match[2] === '' ? Infinity : Number(match[2]);
  if (last < start) return null;
  if (start >= size) return 'unsatisfiable';
  return { start, end: Math.min(last, size - 1) };
}

/**
 * Sends a package or one range of it. `bytesPerSecond` (0: no limit) slows the body down, as a
 * slow connection would; the body stops when the client goes away.
 */
export async function servePackage(req, res, pkg, { bytesPerSecond = 0 } = {}) {
  const size = pkg.size;
  const base = {
    'Content-Type': 'application/octet-stream',
    'Accept-Ranges': 'bytes',
    'Cache-Control': 'no-store',
    ETag: `"${pkg.sha256}"`,
  };
  const range = parseRange(req.headers.range, size);
  if (range === 'unsatisfiable') {
    res.writeHead(416, { ...base, 'Content-Range': `bytes */${size}`, 'Content-Length': '0' });
    res.end();
    return;
  }
  const { start, end } = range ?? { start: 0, end: size - 1 };
  const headers = { ...base, 'Content-Length': String(end - start + 1) };
  if (range) headers['Content-Range'] = `bytes ${start}-${end}/${size}`;
  res.writeHead(range ? 206 : 200, headers);
  if (req.method === 'HEAD') {
    res.end();
    return;
  }
  // One listener for the whole body: a slow reader makes many writes wait for 'drain', and each
  // of them races this same promise.
  let gone = false;
  const closed = new Promise((resolve) => {
    res.once('close', () => {
      gone = true;
      resolve();
    });
  });
  // Throttled bodies go in tenths of a second's worth, so progress moves smoothly.
  const chunk = bytesPerSecond > 0 ? Math.max(1024, Math.min(256 * 1024, Math.floor(bytesPerSecond / 10))) : 1024 * 1024;
  const began = Date.now();
  let sent = 0;
  for (const bytes of packageBytes(pkg, start, end, chunk)) {
    if (gone) return;
    if (bytesPerSecond > 0) {
      const due = began + (sent / bytesPerSecond) * 1000;
      if (due > Date.now()) await sleep(due - Date.now());
      if (gone) return;
    }
    sent += bytes.length;
    if (!res.write(bytes)) await Promise.race([once(res, 'drain'), closed]);
  }
  if (!gone) res.end();
}
