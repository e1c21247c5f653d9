#!/usr/bin/env node
// Development stand-in for the maker's server.
// Usage: node devserver/main.mjs [--port N] [--host ADDRESS] [--test-control]
import { settings } from './lib/config.mjs';
import { startServer } from './lib/server.mjs';
import { TWO_STEP_EMAIL, DEMO_EMAIL } from './lib/seed.mjs';
import { STEP_SECONDS } from './lib/totp.mjs';

function usage(message) {
  process.stderr.write(`${message}\nusage: node devserver/main.mjs [--port N] [--host ADDRESS] [--test-control]\n`);
  process.exit(2);
}

function parseArgs(argv) {
  const options = { port: settings.defaultPort, host: '127.0.0.1', testControl: false };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--test-control') options.testControl = true;
    else if (arg === '--port') {
      const value = argv[++i];
      if (!/^[0-9]{1,5}$/.test(value ?? '') || Number(value) > 65535) usage('--port needs a number from 0 to 65535');
      options.port = Number(value);
    } else if (arg === '--host') {
      const value = argv[++i];
      if (!value) usage('--host needs an address');
      options.host = value;
    } else usage(`unknown argument: ${arg}`);
  }
  return options;
}

const options = parseArgs(process.argv.slice(2));
let running;
try {
  const stateFile = options.testControl && !settings.stateFileNamed ? null : settings.stateFile;
  running = await startServer({ ...options, settings, stateFile });
} catch (error) {
  process.stderr.write(`devserver: cannot start: ${error.message}\n`);
  process.exit(1);
}

const say = (line) => process.stdout.write(`${line}\n`);
say(`origin: ${running.origin}`);
say(`ca: ${running.caPath}`);
say(`account: ${DEMO_EMAIL} (password in devserver/README.md)`);
say(`account: ${TWO_STEP_EMAIL} with two-step sign-in (password in devserver/README.md)`);
say(`recovery codes for ${TWO_STEP_EMAIL}: ${settings.twoStepRecoveryCodes.join(' ')}`);
if (options.testControl) say('test control: on, under /__test/');

// The two-step code is development data: shown whenever it changes, for manual sign-in.
let lastCode = '';
const showCode = () => {
  const account = running.ctx.accounts.get(TWO_STEP_EMAIL);
  if (!account?.twoStep) return;
  const code = running.ctx.accounts.currentTwoStepCode(account);
  if (code !== lastCode) {
    lastCode = code;
    say(`two-step code for ${TWO_STEP_EMAIL}: ${code}`);
  }
};
showCode();
setInterval(showCode, 1000 * Math.min(5, STEP_SECONDS)).unref();

for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => {
    running.close().then(() => process.exit(0));
    setTimeout(() => process.exit(0), 1000).unref();
  });
}
