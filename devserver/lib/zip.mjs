// A small ZIP writer: local headers, central directory and end record; stored or deflated
// entries; UTF-8 names. Enough for packages well below 4 GiB (no ZIP64).
// A large stored entry can be a generated body ({ length, crc32, read }) that is never held in
// memory: the archive is then a list of parts, buffers and that body, in order.
import { deflateRawSync } from 'node:zlib';

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

export function crc32(bytes) {
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// A fixed DOS time (2024-01-01 00:00) keeps builds byte-for-byte reproducible.
const DOS_TIME = 0;
const DOS_DATE = ((2024 - 1980) << 9) | (1 << 5) | 1;
const FLAG_UTF8 = 0x0800;
const MADE_BY_UNIX = (3 << 8) | 20;
const MODE_FILE = 0o100644;
const MODE_DIR = 0o040755;
const LIMIT_32 = 0xffffffff;

/**
 * entries: [{ name, data?: Buffer, directory?: boolean, method?: 'store' | 'deflate', body? }]
 * Directory names must end with "/". `body` ({ length, crc32, read }) stands for the data of a
 * stored entry. Returns the archive as a list of parts (Buffers and bodies) in file order.
 */
export function writeZipParts(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const entry of entries) {
    const name = Buffer.from(entry.name, 'utf8');
    const directory = Boolean(entry.directory);
    if (directory !== entry.name.endsWith('/')) {
      throw new Error(`zip: directory flag and trailing "/" disagree for ${entry.name}`);
    }
    const generated = !directory && entry.body ? entry.body : null;
    const data = directory || generated ? Buffer.alloc(0) : Buffer.from(entry.data ?? Buffer.alloc(0));
    const deflate = !directory && !generated && entry.method !== 'store' && data.length > 0;
    const body = generated ?? (deflate ? deflateRawSync(data, { level: 9 }) : data);
    const size = generated ? generated.length : data.length;
    const crc = generated ? generated.crc32 : crc32(data);
    if (size > LIMIT_32 || body.length > LIMIT_32 || offset > LIMIT_32) {
      throw new Error('zip: entry too large for a ZIP without ZIP64');
    }
    const method = deflate ? 8 : 0;
    const version = deflate || directory ? 20 : 10;

    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(version, 4);
    local.writeUInt16LE(FLAG_UTF8, 6);
    local.writeUInt16LE(method, 8);
    local.writeUInt16LE(DOS_TIME, 10);
    local.writeUInt16LE(DOS_DATE, 12);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(body.length, 18);
    local.writeUInt32LE(size, 22);
    local.writeUInt16LE(name.length, 26);
    local.writeUInt16LE(0, 28);
    locals.push(local, name, body);

    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(MADE_BY_UNIX, 4);
    central.writeUInt16LE(version, 6);
    central.writeUInt16LE(FLAG_UTF8, 8);
    central.writeUInt16LE(method, 10);
    central.writeUInt16LE(DOS_TIME, 12);
    central.writeUInt16LE(DOS_DATE, 14);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(body.length, 20);
    central.writeUInt32LE(size, 24);
    central.writeUInt16LE(name.length, 28);
    central.writeUInt16LE(0, 30); // extra length
    central.writeUInt16LE(0, 32); // comment length
    central.writeUInt16LE(0, 34); // disk number
    central.writeUInt16LE(0, 36); // internal attributes
    // Unix mode in the high half; the MS-DOS directory bit as well for directories.
    const external = (((directory ? MODE_DIR : MODE_FILE) << 16) | (directory ? 0x10 : 0)) >>> 0;
    central.writeUInt32LE(external, 38);
    central.writeUInt32LE(offset, 42);
    centrals.push(central, name);

    offset += local.length + name.length + body.length;
  }
  const centralSize = centrals.reduce((n, b) => n + b.length, 0);
  if (entries.length > 0xffff || offset > LIMIT_32) throw new Error('zip: archive too large');
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(0, 4);
  end.writeUInt16LE(0, 6);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(centralSize, 12);
  end.writeUInt32LE(offset, 16);
  end.writeUInt16LE(0, 20);
  // Neighbouring buffers are joined, so a package without a generated body is one Buffer.
  const parts = [];
  let run = [];
  for (const part of [...locals, ...centrals, end]) {
    if (Buffer.isBuffer(part)) {
      run.push(part);
      continue;
    }
    if (run.length) parts.push(Buffer.concat(run));
    run = [];
    parts.push(part);
  }
  if (run.length) parts.push(Buffer.concat(run));
  return parts;
}

/** The archive as one Buffer (entries without generated bodies). */
export function writeZip(entries) {
  const parts = writeZipParts(entries);
  if (parts.some((part) => !Buffer.isBuffer(part))) throw new Error('zip: a generated body cannot be joined');
  return Buffer.concat(parts);
}
