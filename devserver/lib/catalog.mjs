// The catalogue and its packages. Packages are built on first use and kept, so a
// download address stays valid for the package's whole life in this process.
import { buildBrivelPackage, PLATFORMS } from './packages.mjs';
import { buildSetupPackage } from './setup-program.mjs';

const VERSION = /^[0-9]{1,4}\.[0-9]{1,4}\.[0-9]{1,4}$/;

export function isVersion(text) {
  return VERSION.test(text);
}

export class Catalog {
  constructor(settings) {
    if (!isVersion(settings.brivelVersion)) {
      throw new Error(`the Brivel version must be X.Y.Z, not ${settings.brivelVersion}`);
    }
    this.initial = [...settings.brivelOlderReleases, settings.brivelVersion];
    this.initialPackageBytes = settings.packageBytes ?? null;
    this.initialPackageForm = settings.packageForm ?? 'vst3';
    this.setupProgram = settings.setupProgram;
    this.packages = new Map(); // "version/platform/size" -> package
    this.byHash = new Map(); // sha256 -> package
    this.reset();
    // Large packages take a moment to hash: build them now rather than in the first request.
    if (this.packageBytes !== null) this.setPackageBytes(this.packageBytes);
    // A missing setup program is reported at start, not at the first authorization.
    if (this.packageForm === 'installer') this.setPackageForm('installer');
  }

  reset() {
    this.releases = new Set(this.initial);
    this.latest = this.initial[this.initial.length - 1];
    this.releasedAt = new Map([[this.latest, '2025-11-04T10:00:00Z']]);
    this.packageBytes = this.initialPackageBytes;
    this.packageForm = this.initialPackageForm;
  }

  /**
   * "installer": Windows packages authorized from now on are the setup program; "vst3": bundle
   * archives. Addresses handed out before keep working.
   */
  setPackageForm(form) {
    const previous = this.packageForm;
    this.packageForm = form;
    try {
      this.package(this.latest, 'windows');
    } catch (error) {
      this.packageForm = previous;
      throw error;
    }
  }

  /**
   * Packages built from now on are exactly `bytes` long (null: their natural size of about
   * 75 KB). Packages built before keep their size and their download addresses.
   */
  setPackageBytes(bytes) {
    const previous = this.packageBytes;
    this.packageBytes = bytes;
    try {
      for (const platform of PLATFORMS) this.package(this.latest, platform);
    } catch (error) {
      this.packageBytes = previous;
      throw error;
    }
  }

  /** Makes a version the latest release; earlier releases stay available. */
  setLatest(version) {
    this.releases.add(version);
    this.latest = version;
    if (!this.releasedAt.has(version)) this.releasedAt.set(version, new Date().toISOString());
    for (const platform of PLATFORMS) this.package(version, platform);
  }

  hasRelease(version) {
    return this.releases.has(version);
  }

  package(version, platform) {
    const setup = this.packageForm === 'installer' && platform === 'windows';
    const key = setup ? `${version}/${platform}/installer` : `${version}/${platform}/${this.packageBytes ?? 'natural'}`;
    let pkg = this.packages.get(key);
    if (!pkg) {
      pkg = setup
        ? buildSetupPackage(version, this.setupProgram)
        : buildBrivelPackage(version, platform, { totalBytes: this.packageBytes });
      this.packages.set(key, pkg);
      this.byHash.set(pkg.sha256, pkg);
    }
    return pkg;
  }

  packageByHash(sha256) {
    return this.byHash.get(sha256);
  }

  products(origin) {
    const sizes = Object.fromEntries(PLATFORMS.map((p) => [p, this.package(this.latest, p).size]));
    return [
      {
        id: 'brivel',
        name: 'Brivel',
        category: 'Reverb',
        developer: 'Orvane Audio Labs',
        description:
          'An algorithmic reverb with a warm, dense tail: small rooms to long glassy halls, ' +
          'with damping and pre-delay you can shape by ear.',
        artwork: `${origin}/media/brivel.svg`,
        platforms: ['windows', 'macos'],
        installTargets: [
          {
            platform: 'windows',
            format: 'VST3',
            directory: 'C:\\Program Files\\Common Files\\VST3',
            bundleName: 'Brivel.vst3',
          },
          {
            platform: 'macos',
            format: 'VST3',
            directory: '/Library/Audio/Plug-Ins/VST3',
            bundleName: 'Brivel.vst3',
          },
        ],
        latest: {
          version: this.latest,
          channel: 'stable',
          releasedAt: this.releasedAt.get(this.latest) ?? '2025-11-04T10:00:00Z',
          sizeBytes: sizes,
        },
      },
    ];
  }
}
