// The development server: routing, TLS and the shared state of one run.
import https from 'node:https';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { devserverDir } from './config.mjs';
import { Accounts } from './accounts.mjs';
import { Catalog } from './catalog.mjs';
import { DownloadGrants, PACKAGE_PATH, servePackage } from './downloads.mjs';
import { answerPreflight, applyCors, ApiError, fail, sendError, sendJson } from './http.mjs';
import { apiRoutes } from './api.mjs';
import { answerInjectedFailure, takeDelay, testRoutes } from './test-control.mjs';
import { privateKeyFromSeed, publicKeyHexOf } from './signing.mjs';
import { seedAccounts } from './seed.mjs';
import { readState, writeState } from './state-file.mjs';

const ARTWORK = readFileSync(path.join(devserverDir, 'artwork', 'brivel.svg'));

export function ensureCertificates(dataDir) {
  execFileSync('bash', [path.join(devserverDir, 'make-certs.sh'), dataDir], {
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  return {
    key: readFileSync(path.join(dataDir, 'localhost.key')),
    cert: readFileSync(path.join(dataDir, 'localhost.pem')),
    caPath: path.join(dataDir, 'ca.pem'),
  };
}

function serveArtwork(req, res) {
  res.writeHead(200, {
    'Content-Type': 'image/svg+xml',
    'Content-Length': ARTWORK.length,
    'Cache-Control': 'public, max-age=3600',
    // Shown as an image only; scripts inside an SVG opened directly must not run.
    'Content-Security-Policy': "default-src 'none'; style-src 'unsafe-inline'",
    'X-Content-Type-Options': 'nosniff',
  });
  res.end(req.method === 'HEAD' ? undefined : ARTWORK);
}

function lookup(routes, method, name) {
  const handler = routes[`${method} ${name}`];
  if (handler) return handler;
  const allowed = ['GET', 'POST'].filter((m) => routes[`${m} ${name}`]);
  if (allowed.length > 0) {
    const error = fail('unknown', 'This method is not allowed here.', { status: 405 });
    error.allow = allowed.join(', ');
    throw error;
  }
  throw fail('not_found', 'There is nothing at this address.');
}

/**
 * Starts the server. options: { port, host, testControl, settings, stateFile }; with a
 * stateFile, accounts and sessions are read from it at start and written to it after every
 * request that changed them.
 * Answers { server, origin, ctx, caPath, close }.
 */
export async function startServer({ port, host, testControl, settings, stateFile = null }) {
  const signingKey = privateKeyFromSeed(settings.signingSeedHex);
  if (publicKeyHexOf(signingKey) !== settings.publicKeyHex) {
    // Manifests would not verify in the app's development build; say so at once.
    process.stderr.write('warning: the signing seed does not match the manifest public key in build-settings.json\n');
  }
  const ctx = {
    settings,
    signingKey,
    origin: '',
    accounts: null,
    catalog: new Catalog(settings),
    grants: new DownloadGrants(),
    failNext: new Map(),
    delayNext: new Map(),
    downloadBytesPerSecond: settings.downloadBytesPerSecond ?? 0,
    reset() {
      ctx.accounts = new Accounts(settings);
      seedAccounts(ctx.accounts, settings);
      ctx.catalog.reset();
      ctx.failNext.clear();
      ctx.delayNext.clear();
      ctx.downloadBytesPerSecond = settings.downloadBytesPerSecond ?? 0;
    },
  };
  ctx.reset();

  let savedState = '';
  if (stateFile) {
    const stored = readState(stateFile);
    if (stored) {
      try {
        ctx.accounts.restore(stored);
      } catch (error) {
        process.stderr.write(`devserver: ${stateFile} could not be restored (${error.message}); starting afresh\n`);
        ctx.reset();
      }
    }
    savedState = JSON.stringify(ctx.accounts.snapshot());
  }
  // Written when something changed: a sign-in, a token refresh, a new account, a sign-out.
  const keepState = () => {
    if (!stateFile) return;
    const state = JSON.stringify(ctx.accounts.snapshot());
    if (state === savedState) return;
    try {
      writeState(stateFile, JSON.parse(state));
      savedState = state;
    } catch (error) {
      process.stderr.write(`devserver: cannot write ${stateFile}: ${error.message}\n`);
    }
  };

  const handle = async (req, res) => {
    const url = new URL(req.url ?? '/', 'https://localhost');
    const pathname = url.pathname;
    if (!applyCors(req, res)) {
      sendError(res, fail('forbidden', 'Requests from this origin are not allowed.'));
      return;
    }
    if (req.method === 'OPTIONS') {
      answerPreflight(req, res);
      return;
    }
    if (!pathname.startsWith('/__test/')) {
      const delay = takeDelay(ctx, pathname);
      if (delay > 0) await new Promise((resolve) => setTimeout(resolve, delay));
      if (answerInjectedFailure(ctx, req, res, pathname)) return;
    }

    // Route tables are made per request so that they see the state after a reset.
    if (pathname.startsWith('/api/v1/')) {
      await lookup(apiRoutes(ctx), req.method, pathname.slice('/api/v1/'.length))(req, res, url);
      return;
    }
    if (testControl && pathname.startsWith('/__test/')) {
      await lookup(testRoutes(ctx), req.method, pathname.slice('/__test/'.length))(req, res, url);
      return;
    }
    if (pathname === '/media/brivel.svg' && (req.method === 'GET' || req.method === 'HEAD')) {
      serveArtwork(req, res);
      return;
    }
    const pkgMatch = PACKAGE_PATH.exec(pathname);
    if (pkgMatch && (req.method === 'GET' || req.method === 'HEAD')) {
      const pkg = ctx.catalog.packageByHash(pkgMatch[1]);
      if (!pkg) throw fail('not_found', 'There is no package with that hash.');
      if (!ctx.grants.allows(pkg.sha256, url.searchParams.get('grant'))) {
        throw fail('forbidden', 'This download address has expired or is not valid. Ask for a new one.');
      }
      await servePackage(req, res, pkg, { bytesPerSecond: ctx.downloadBytesPerSecond });
      return;
    }
    throw fail('not_found', 'There is nothing at this address.');
  };

  const tls = ensureCertificates(settings.dataDir);
  const server = https.createServer({ key: tls.key, cert: tls.cert, minVersion: 'TLSv1.2' }, (req, res) => {
    handle(req, res)
      .catch((error) => {
        if (res.headersSent) {
          res.destroy();
          return;
        }
        if (error instanceof ApiError) {
          sendError(res, error);
        } else {
          process.stderr.write(`devserver: ${req.method} ${req.url?.split('?')[0]} failed: ${error?.message}\n`);
          sendJson(res, 500, { code: 'unknown', message: 'Something went wrong on the development server.' });
        }
      })
      .finally(keepState);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  ctx.origin = `https://localhost:${server.address().port}`;
  return {
    server,
    ctx,
    origin: ctx.origin,
    caPath: tls.caPath,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
