// An independent ZIP reader for checking packages: end record, central directory, local
// headers, stored and deflated data with the CRC-32 check.
import { crc32, inflateRawSync } from 'node:zlib';

export function readZip(bytes) {
  const endAt = bytes.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  if (endAt < 0 || endAt + 22 > bytes.length) throw new Error('no end of central directory record');
  const count = bytes.readUInt16LE(endAt + 10);
  const centralSize = bytes.readUInt32LE(endAt + 12);
  const centralAt = bytes.readUInt32LE(endAt + 16);
  if (centralAt + centralSize !== endAt) throw new Error('central directory does not end at the end record');
  const entries = [];
  let at = centralAt;
  for (let i = 0; i < count; i++) {
    if (bytes.readUInt32LE(at) !== 0x02014b50) throw new Error(`bad central header ${i}`);
    const madeBy = bytes.readUInt16LE(at + 4);
    const flags = bytes.readUInt16LE(at + 8);
    const method = bytes.readUInt16LE(at + 10);
    const crc = bytes.readUInt32LE(at + 16);
    const compressed = bytes.readUInt32LE(at + 20);
    const size = bytes.readUInt32LE(at + 24);
    const nameLength = bytes.readUInt16LE(at + 28);
    const extraLength = bytes.readUInt16LE(at + 30);
    const commentLength = bytes.readUInt16LE(at + 32);
    const external = bytes.readUInt32LE(at + 38);
    const localAt = bytes.readUInt32LE(at + 42);
    const name = bytes.subarray(at + 46, at + 46 + nameLength).toString('utf8');
    at += 46 + nameLength + extraLength + commentLength;

    if (bytes.readUInt32LE(localAt) !== 0x04034b50) throw new Error(`bad local header for ${name}`);
    const local = {
      flags: bytes.readUInt16LE(localAt + 6),
      method: bytes.readUInt16LE(localAt + 8),
      crc: bytes.readUInt32LE(localAt + 14),
      compressed: bytes.readUInt32LE(localAt + 18),
      size: bytes.readUInt32LE(localAt + 22),
      name: bytes.subarray(localAt + 30, localAt + 30 + bytes.readUInt16LE(localAt + 26)).toString('utf8'),
    };
    if (local.name !== name || local.method !== method || local.crc !== crc || local.size !== size || local.compressed !== compressed) {
      throw new Error(`local header of ${name} disagrees with the central directory`);
    }
    const dataAt = localAt + 30 + bytes.readUInt16LE(localAt + 26) + bytes.readUInt16LE(localAt + 28);
    const raw = bytes.subarray(dataAt, dataAt + compressed);
    const data = method === 8 ? inflateRawSync(raw) : method === 0 ? Buffer.from(raw) : null;
    if (!data) throw new Error(`unknown method ${method} for ${name}`);
    if (data.length !== size) throw new Error(`size of ${name} differs from its header`);
    if (crc32(data) !== crc) throw new Error(`CRC-32 of ${name} differs from its header`);
    entries.push({ name, flags, method, madeBy, mode: external >>> 16, data });
  }
  if (at !== endAt) throw new Error('central directory size disagrees with its records');
  return entries;
}
