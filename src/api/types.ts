export interface TokenPair {
  accessToken: string;
  refreshToken: string;
}

export interface Account {
  name: string;
  email: string;
  memberSince: string;
  emailVerified: boolean;
}

export type ActivityKind = "install" | "uninstall" | "download" | "other";

export interface ActivityEntry {
  id: string;
  at: string;
  kind: ActivityKind;
  message: string;
}

export type Platform = "windows" | "macos";

export interface InstallTarget {
  platform: Platform;
  format: string;
  directory: string;
  bundleName: string;
}

export interface LatestRelease {
  version: string;
  channel: string;
  releasedAt: string;
  sizeBytes: Partial<Record<Platform, number>>;
}

export interface Product {
  id: string;
  name: string;
  category: string;
  developer: string;
  description: string;
  artwork: string;
  platforms: Platform[];
  installTargets: InstallTarget[];
  latest: LatestRelease;
}

export interface DownloadAuthorization {
  productId: string;
  version: string;
  platform: string;
  sizeBytes: number;
  sha256: string;
  url: string;
  manifest: string;
  expiresAt: string;
}

export interface AppInfo {
  name: string;
  version: string;
  os: string;
  arch: string;
  debug: boolean;
  downloadDir: string | null;
}

export type TaskStatus = "queued" | "downloading" | "verifying" | "installing" | "completed" | "failed" | "cancelled";

/** An installer task as the page keeps it: times as ISO texts, the error as its message. */
export interface InstallTask {
  id: string;
  productId: string;
  productName: string;
  version: string;
  status: TaskStatus;
  receivedBytes: number;
  totalBytes: number;
  speedBytesPerSec: number;
  installProgress: number | null;
  installerWindow: boolean;
  error: string | null;
  startedAt: string;
  finishedAt: string | null;
}

/** A product installed on this computer. */
export interface Installation {
  productId: string;
  version: string;
  platform: string;
  installedAt: string;
  locations: string[];
}
