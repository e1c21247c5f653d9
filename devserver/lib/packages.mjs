// Brivel packages, built in memory from deterministic content: one ZIP of the
// "Brivel.vst3" bundle per version and platform, with the manifest's file list.
import { createCipheriv, createHash } from 'node:crypto';
import { crc32 } from 'node:zlib';
import { writeZipParts } from './zip.mjs';
import { entryPathProblem } from './entry-path.mjs';

export const BUNDLE_ROOT = 'Brivel.vst3';
export const PLATFORMS = ['windows', 'macos'];

const sha256 = (data) => createHash('sha256').update(data).digest('hex');

// Binary-looking bytes that differ per version and platform yet rebuild identically:
// a hash chain, with every fourth block repeated so the entry really compresses.
function pseudoBinary(label, size) {
  const out = Buffer.alloc(size);
  let block = createHash('sha256').update(label).digest();
  for (let at = 0, n = 0; at < size; at += block.length, n++) {
    if (n % 4 !== 3) block = createHash('sha256').update(block).digest();
    block.copy(out, at, 0, Math.min(block.length, size - at));
  }
  return out;
}

// The padding file of a large package: incompressible bytes that are made on demand at any
// offset (AES-128-CTR keystream), so a package of hundreds of MiB is never held in memory.
const CHUNK = 1024 * 1024;
export const LARGE_FILE = 'Contents/Resources/Impulses.bin';

export function generatedBody(label, length) {
  const key = createHash('sha256').update(label).digest().subarray(0, 16);
  const read = (offset, count) => {
    const skip = offset % 16;
    const iv = Buffer.alloc(16);
    iv.writeBigUInt64BE(BigInt(Math.floor(offset / 16)), 8);
    const cipher = createCipheriv('aes-128-ctr', key, iv);
    return cipher.update(Buffer.alloc(skip + count)).subarray(skip);
  };
  let crc = 0;
  const hash = createHash('sha256');
  for (let at = 0; at < length; at += CHUNK) {
    const chunk = read(at, Math.min(CHUNK, length - at));
    crc = crc32(chunk, crc);
    hash.update(chunk);
  }
  return { length, crc32: crc, sha256: hash.digest('hex'), read };
}

/** Yields the bytes start..end (inclusive) of a package's parts, in chunks of at most `chunk`. */
export function* packageBytes(pkg, start, end, chunk = CHUNK) {
  let base = 0;
  for (const part of pkg.parts) {
    const partEnd = base + part.length; // exclusive
    for (let at = Math.max(start, base); at <= end && at < partEnd; ) {
      const count = Math.min(chunk, end + 1 - at, partEnd - at);
      yield Buffer.isBuffer(part) ? part.subarray(at - base, at - base + count) : part.read(at - base, count);
      at += count;
    }
    base = partEnd;
  }
}

function moduleInfo(version) {
  return JSON.stringify(
    {
      Name: 'Brivel',
      Version: version,
      'Factory Info': { Vendor: 'Orvane Audio Labs', URL: 'https://orvane.test', 'E-Mail': '' },
      Classes: [
        {
          CID: '6F7276616E6542726976656C56535433',
          Category: 'Audio Module Class',
          Name: 'Brivel',
          Vendor: 'Orvane Audio Labs',
          Version: version,
          'Sub Categories': ['Fx', 'Reverb'],
        },
      ],
    },
    null,
    2,
  ) + '\n';
}

function presetText(name, version) {
  return `Brivel ${version} factory preset\nname=${name}\nsize=0.62\ndamping=0.35\nmix=0.28\n`;
}

function bundleFiles(version, platform) {
  const common = [
    ['Contents/Resources/moduleinfo.json', Buffer.from(moduleInfo(version))],
    ['Contents/Resources/Presets/Warm Room.txt', Buffer.from(presetText('Warm Room', version))],
    ['Contents/Resources/Presets/Glass Hall (Long).txt', Buffer.from(presetText('Glass Hall', version))],
  ];
  if (platform === 'windows') {
    return [
      ['Contents/x86_64-win/Brivel.vst3', pseudoBinary(`Brivel ${version} x86_64-win`, 96 * 1024)],
      ...common,
    ];
  }
  const plist =
    '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>' +
    `<key>CFBundleName</key><string>Brivel</string><key>CFBundleShortVersionString</key><string>${version}</string>` +
    '</dict></plist>\n';
  return [
    ['Contents/Info.plist', Buffer.from(plist)],
    ['Contents/MacOS/Brivel', pseudoBinary(`Brivel ${version} macos`, 112 * 1024)],
    ...common,
  ];
}

function packageEntries(version, platform, large) {
  const files = bundleFiles(version, platform).map(([inner, data]) => ({ inner, data }));
  if (large) files.push({ inner: LARGE_FILE, body: large });
  for (const file of files) {
    file.path = `${BUNDLE_ROOT}/${file.inner}`;
    const problem = entryPathProblem(file.path);
    if (problem) throw new Error(`package path ${file.path} breaks the entry rules: ${problem}`);
  }

  // Directory entries for the root and every folder that holds a file, as ZIP tools write them.
  const folders = new Set([`${BUNDLE_ROOT}/`]);
  for (const { path } of files) {
    const parts = path.split('/');
    for (let i = 1; i < parts.length; i++) folders.add(parts.slice(0, i).join('/') + '/');
  }
  const entries = [...folders].sort().map((name) => ({ name, directory: true }));
  for (const { path, data, body } of files) {
    // Presets stay stored so both entry methods are exercised by every download.
    if (body) entries.push({ name: path, body });
    else entries.push({ name: path, data, method: path.includes('/Presets/') ? 'store' : 'deflate' });
  }
  const listed = files.map(({ path, data, body }) =>
    body ? { path, size: body.length, sha256: body.sha256 } : { path, size: data.length, sha256: sha256(data) },
  );
  return { entries, listed };
}

const partsLength = (parts) => parts.reduce((n, part) => n + part.length, 0);

/** The smallest exact size that `buildBrivelPackage` can give a package with its padding file. */
export function smallestLargePackage(version, platform) {
  return partsLength(writeZipParts(packageEntries(version, platform, generatedBody('', 0)).entries)) + 1;
}

/**
 * Builds the package of one version and platform: { version, platform, parts, sha256, size, files }.
 * With `totalBytes` the package gets a padding file that makes it exactly that many bytes.
 */
export function buildBrivelPackage(version, platform, { totalBytes = null } = {}) {
  if (!PLATFORMS.includes(platform)) throw new Error(`no Brivel package for ${platform}`);
  let large = null;
  if (totalBytes !== null) {
    // A stored entry adds exactly its length to the archive, so size the padding from an empty one.
    const padding = totalBytes - (smallestLargePackage(version, platform) - 1);
    if (padding < 1) throw new Error(`a package with a padding file needs at least ${totalBytes - padding + 1} bytes`);
    large = generatedBody(`Brivel ${version} ${platform} impulses`, padding);
  }
  const { entries, listed } = packageEntries(version, platform, large);
  const pkg = { version, platform, parts: writeZipParts(entries), files: listed };
  pkg.size = partsLength(pkg.parts);
  const hash = createHash('sha256');
  for (const chunk of packageBytes(pkg, 0, pkg.size - 1)) hash.update(chunk);
  pkg.sha256 = hash.digest('hex');
  return pkg;
}

/** The manifest payload of a package, members in the order the installer reads them. */
export function manifestPayload(pkg, issuedAt) {
  return {
    v: 1,
    typ: 'orvane-package',
    product: 'brivel',
    version: pkg.version,
    platform: pkg.platform,
    format: pkg.format ?? 'vst3',
    package: { sha256: pkg.sha256, size: pkg.size },
    install: { root: BUNDLE_ROOT },
    files: pkg.files.map(({ path, size, sha256: hash }) => ({ path, size, sha256: hash })),
    issuedAt,
  };
}
