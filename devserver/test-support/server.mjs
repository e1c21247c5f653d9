// Starts a development server in a child process on a free port with the test controls,
// and talks to it over HTTPS trusting the development CA.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const devserverDir = path.dirname(path.dirname(fileURLToPath(import.meta.url)));

export async function startDevServer({ env = {} } = {}) {
  const child = spawn(process.execPath, [path.join(devserverDir, 'main.mjs'), '--port', '0', '--test-control'], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const origin = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`devserver did not start: ${stderr}`)), 15000);
    child.stdout.on('data', (d) => {
      stdout += d;
      const match = /^origin: (https:\/\/localhost:[0-9]+)$/m.exec(stdout);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`devserver exited with ${code}: ${stderr}`));
    });
  });
  const dataDir = env.ORVANE_DEV_DATA_DIR || process.env.ORVANE_DEV_DATA_DIR || path.join(devserverDir, '.data');
  const ca = readFileSync(path.join(dataDir, 'ca.pem'));
  const agent = new https.Agent({ ca, keepAlive: false });

  /** One request; answers { status, headers, body (Buffer), json }. */
  function request(method, target, { body, headers = {} } = {}) {
    const url = new URL(target, origin);
    const payload = body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body);
    return new Promise((resolve, reject) => {
      const req = https.request(
        url,
        {
          method,
          agent,
          headers: {
            Accept: 'application/json',
            ...(payload !== undefined ? { 'Content-Type': 'application/json' } : {}),
            ...headers,
          },
        },
        (res) => {
          const chunks = [];
          res.on('data', (c) => chunks.push(c));
          res.on('end', () => {
            const data = Buffer.concat(chunks);
            let json = null;
            try {
              json = data.length ? JSON.parse(data.toString('utf8')) : null;
            } catch {
              json = null;
            }
            resolve({ status: res.statusCode, headers: res.headers, body: data, json });
          });
        },
      );
      req.on('error', reject);
      if (payload !== undefined) req.write(payload);
      req.end();
    });
  }

  return {
    origin,
    request,
    get: (target, options) => request('GET', target, options),
    post: (target, body, options = {}) => request('POST', target, { ...options, body }),
    stdout: () => stdout,
    async stop() {
      if (child.exitCode !== null) return;
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await exited;
    },
  };
}

export const bearer = (token) => ({ headers: { Authorization: `Bearer ${token}` } });

/** Signs in as `account` and answers the path and query of Brivel 1.2.0's authorized package. */
export async function authorizedPackagePath(server, account) {
  const login = await server.post('/api/v1/auth/login', account);
  const auth = await server.post(
    '/api/v1/downloads/authorize',
    { productId: 'brivel', version: '1.2.0', platform: 'windows' },
    bearer(login.json.tokens.accessToken),
  );
  const u = new URL(auth.json.url);
  return u.pathname + u.search;
}

export const DEMO = { email: 'demo@orvane.test', password: process.env.ORVANE_DEV_DEMO_PASSWORD || 'Orvane-Demo-2024!' };
export const TWO_STEP = {
  email: 'twostep@orvane.test',
  password: process.env.ORVANE_DEV_TWO_STEP_PASSWORD || 'Orvane-TwoStep-2024!',
};
