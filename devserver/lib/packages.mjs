// Brivel packages, built in memory from deterministic content: one ZIP of the
// "Brivel.vst3" bundle per version and platform, with the manifest's file list.
import { createHash } from 'node:crypto';
import { writeZip } from './zip.mjs';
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

/** Builds the package of one version and platform: { bytes, sha256, size, files }. */
export function buildBrivelPackage(version, platform) {
  if (!PLATFORMS.includes(platform)) throw new Error(`no Brivel package for ${platform}`);
  const files = bundleFiles(version, platform).map(([inner, data]) => {
    const path = `${BUNDLE_ROOT}/${inner}`;
    const problem = entryPathProblem(path);
    if (problem) throw new Error(`package path ${path} breaks the entry rules: ${problem}`);
    return { path, data };
  });

  // Directory entries for the root and every folder that holds a file, as ZIP tools write them.
  const folders = new Set([`${BUNDLE_ROOT}/`]);
  for (const { path } of files) {
    const parts = path.split('/');
    for (let i = 1; i < parts.length; i++) folders.add(parts.slice(0, i).join('/') + '/');
  }
  const entries = [...folders].sort().map((name) => ({ name, directory: true }));
  for (const { path, data } of files) {
    // Presets stay stored so both entry methods are exercised by every download.
    entries.push({ name: path, data, method: path.includes('/Presets/') ? 'store' : 'deflate' });
  }
  const bytes = writeZip(entries);
  return {
    version,
    platform,
    bytes,
    sha256: sha256(bytes),
    size: bytes.length,
    files: files.map(({ path, data }) => ({ path, size: data.length, sha256: sha256(data) })),
  };
}

/** The manifest payload of a package, members in the order the installer reads them. */
export function manifestPayload(pkg, issuedAt) {
  return {
    v: 1,
    typ: 'orvane-package',
    product: 'brivel',
    version: pkg.version,
    platform: pkg.platform,
    format: 'vst3',
    package: { sha256: pkg.sha256, size: pkg.size },
    install: { root: BUNDLE_ROOT },
    files: pkg.files.map(({ path, size, sha256: hash }) => ({ path, size, sha256: hash })),
    issuedAt,
  };
}
