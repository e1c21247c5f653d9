// Development settings of the stand-in for the maker's server, all in one place.
// Every value here is development data; each can be overridden from the environment.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

export const devserverDir = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
export const repoDir = path.dirname(devserverDir);

function buildSettings() {
  try {
    return JSON.parse(readFileSync(path.join(repoDir, 'build-settings.json'), 'utf8'));
  } catch {
    return {};
  }
}

const shared = buildSettings();
const env = process.env;

function positiveInt(name, fallback) {
  const raw = env[name];
  if (raw === undefined || raw === '') return fallback;
  if (!/^[0-9]{1,9}$/.test(raw) || Number(raw) < 1) {
    throw new Error(`${name} must be a positive whole number of seconds`);
  }
  return Number(raw);
}

// A package size: whole bytes, or with the suffix KiB, MiB (1024-based) or KB, MB.
export function parseSize(text) {
  const match = /^([0-9]{1,10})\s*(KiB|MiB|KB|MB)?$/.exec(String(text).trim());
  if (!match) return null;
  const unit = { KiB: 1024, MiB: 1024 * 1024, KB: 1000, MB: 1000 * 1000 }[match[2]] ?? 1;
  return Number(match[1]) * unit;
}

function packageBytes(name) {
  const raw = env[name];
  if (raw === undefined || raw === '') return null;
  const bytes = parseSize(raw);
  if (bytes === null || bytes > MAX_PACKAGE_BYTES) {
    throw new Error(`${name} must be a size of at most 256 MiB, such as 268435456, 40MiB or 20MB`);
  }
  return bytes;
}

// A download rate: bytes per second, or a size (as above) followed by "/s"; at least 1 KiB/s.
export function parseRate(text) {
  const match = /^(.*?)\s*(?:\/\s*s)?$/.exec(String(text).trim());
  const bytes = match ? parseSize(match[1]) : null;
  return bytes !== null && bytes >= 1024 ? bytes : null;
}

function downloadRate(name) {
  const raw = env[name];
  if (raw === undefined || raw === '' || raw === '0') return 0;
  const bytes = parseRate(raw);
  if (bytes === null) throw new Error(`${name} must be a rate of at least 1KiB per second, such as 4MiB/s or 500KB`);
  return bytes;
}

function packageForm(name) {
  const raw = env[name];
  if (raw === undefined || raw === '') return 'vst3';
  if (raw !== 'vst3' && raw !== 'installer') throw new Error(`${name} must be vst3 or installer`);
  return raw;
}

// The largest package the installer accepts.
export const MAX_PACKAGE_BYTES = 256 * 1024 * 1024;

const dataDir = env.ORVANE_DEV_DATA_DIR || path.join(devserverDir, '.data');

export const settings = {
  dataDir,
  // Accounts and sessions across restarts. Runs with the test controls start from the seeded
  // state every time unless a file is named.
  stateFile: env.ORVANE_DEV_STATE_FILE || path.join(dataDir, 'state.json'),
  stateFileNamed: Boolean(env.ORVANE_DEV_STATE_FILE),
  // ORVANE_SERVER_ORIGIN moves a second checkout's server to another port (scripts/server-origin).
  defaultPort: Number(new URL(env.ORVANE_SERVER_ORIGIN || shared.serverOrigin || 'https://localhost:8443').port || 443),

  // Manifest signing: the development Ed25519 seed whose public half is the build's default
  // manifest key. A real deployment supplies its own through the environment.
  signingSeedHex:
    env.ORVANE_DEV_SIGNING_SEED ||
    '07590100736735afac9623486c09189949ba53b0a68ca49608a2e18a463e49da',
  signingKeyId: shared.manifestKeyId || 'pub-qtm-1',
  publicKeyHex:
    shared.manifestPublicKeyHex ||
    '36c009d528aa738408a0e5fae07d73f06dfe261f8ee50473e6c0432649ddf12e',

  refreshTokenPrefix: shared.refreshTokenPrefix || 'ovrt_',
  accessSeconds: positiveInt('ORVANE_DEV_ACCESS_SECONDS', 15 * 60),
  refreshSeconds: positiveInt('ORVANE_DEV_REFRESH_SECONDS', 30 * 24 * 3600),
  downloadSeconds: 15 * 60,

  // Sign-in throttling: this many failures per address lock it for lockSeconds;
  // one client address gets a wider allowance across all e-mail addresses.
  loginFailuresPerEmail: 5,
  loginFailuresPerClient: 30,
  loginFailureWindowSeconds: 15 * 60,
  loginLockSeconds: 30,

  brivelVersion: env.ORVANE_DEV_BRIVEL_VERSION || '1.2.0',
  brivelOlderReleases: ['1.1.0'],
  // Exact size of every package (a padding file fills it up), or null for the natural ~75 KB.
  packageBytes: packageBytes('ORVANE_DEV_PACKAGE_BYTES'),
  // Every package body is sent at most this fast (bytes per second; 0: as fast as it goes).
  downloadBytesPerSecond: downloadRate('ORVANE_DEV_DOWNLOAD_RATE'),
  // "installer": Windows packages are a setup program (the back end's test setup program) instead
  // of a bundle archive; see lib/setup-program.mjs.
  packageForm: packageForm('ORVANE_DEV_PACKAGE_FORM'),
  setupProgram:
    env.ORVANE_DEV_SETUP_PROGRAM || path.join(env.ORVANE_BUILD_DIR || path.join(repoDir, 'build'), 'orvane-setup-fixture'),

  // Seeded demo accounts (documented in devserver/README.md).
  demoPassword: env.ORVANE_DEV_DEMO_PASSWORD || 'Orvane-Demo-2024!',
  twoStepPassword: env.ORVANE_DEV_TWO_STEP_PASSWORD || 'Orvane-TwoStep-2024!',
  // Base32 TOTP secret of the two-step demo account, so it can be added to an authenticator app.
  twoStepSecret: env.ORVANE_DEV_TOTP_SECRET || 'JBSWY3DPEHPK3PXPORVANEDEV2FA4DEM',
  twoStepRecoveryCodes: (env.ORVANE_DEV_RECOVERY_CODES ||
    'brvl-7k2m-q9tx,brvl-3hfp-w6ne,brvl-m8cd-z4ra,brvl-t5yg-k2uw,brvl-p9vb-j7lc,brvl-x4sq-e8hd')
    .split(',')
    .map((s) => s.trim())
    .filter(Boolean),
};
