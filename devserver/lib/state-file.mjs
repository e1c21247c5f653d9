// Accounts and sessions kept across restarts, as a real server keeps them: one JSON file in the
// data folder, replaced whole (a temporary sibling, flushed, renamed over it) and readable by its
// owner only. Tokens are in it only as SHA-256 digests and passwords only as scrypt hashes.
import { closeSync, fsyncSync, mkdirSync, openSync, readFileSync, renameSync, rmSync, writeSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import path from 'node:path';

/** The stored state, null when there is none; a file that cannot be read as state is reported and ignored. */
export function readState(file) {
  let text;
  try {
    text = readFileSync(file, 'utf8');
  } catch (error) {
    if (error.code !== 'ENOENT') process.stderr.write(`devserver: cannot read ${file} (${error.code}); starting afresh\n`);
    return null;
  }
  try {
    const value = JSON.parse(text);
    if (value && typeof value === 'object' && value.version === 1) return value;
  } catch {
    // reported below
  }
  process.stderr.write(`devserver: ${file} is not a state file of this server; starting afresh\n`);
  return null;
}

export function writeState(file, value) {
  mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
  const temp = `${file}.${randomBytes(8).toString('hex')}.tmp`;
  try {
    const fd = openSync(temp, 'wx', 0o600);
    try {
      writeSync(fd, JSON.stringify(value));
      fsyncSync(fd);
    } finally {
      closeSync(fd);
    }
    renameSync(temp, file);
  } catch (error) {
    rmSync(temp, { force: true });
    throw error;
  }
}
