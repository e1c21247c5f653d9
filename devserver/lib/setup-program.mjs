// The setup-program form of the Brivel package ("installer"): a product's own setup program
// instead of a bundle archive. The program is the back end's test setup program, built with its
// tests; it places the bundle, installs its uninstaller and registers the product's Uninstall
// entry on the installer's stand-in for Windows. Each version's copy carries its version in a
// last line, so the Uninstall entry names the version that was authorized.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { BUNDLE_ROOT } from './packages.mjs';

const sha256 = (data) => createHash('sha256').update(data).digest('hex');

export const PACKAGE_FORMS = ['vst3', 'installer'];

/** Builds the setup-program package of one version: { version, platform, format, parts, size, sha256, files }. */
export function buildSetupPackage(version, programPath) {
  let program;
  let listed;
  try {
    program = readFileSync(programPath);
    // The program itself names the files it places, so the manifest lists exactly those.
    listed = JSON.parse(execFileSync(programPath, ['--files'], { encoding: 'utf8', timeout: 10_000 }));
  } catch (error) {
    throw new Error(`no usable setup program at ${programPath} (build the back end's tests): ${error.message}`);
  }
  const bytes = Buffer.concat([program, Buffer.from(`\norvane-setup-version=${version}\n`)]);
  return {
    version,
    platform: 'windows',
    format: 'installer',
    parts: [bytes],
    size: bytes.length,
    sha256: sha256(bytes),
    files: listed.map(({ path, content }) => ({
      path: `${BUNDLE_ROOT}/${path}`,
      size: Buffer.byteLength(content),
      sha256: sha256(content),
    })),
  };
}
