// Checks of the server's answers. A member the page reads must have the type
// the page reads it as; otherwise the whole answer is refused with one clear
// error, so no screen renders half a record and no command receives a value
// that is not a text.
import { ServiceError, UNREADABLE_MESSAGE } from "./errors";
import type { Account, ActivityEntry, ActivityKind, DownloadAuthorization, InstallTarget, LatestRelease, Platform, Product } from "./types";

export class Malformed extends Error {}

export function unreadable(): ServiceError {
  return new ServiceError(UNREADABLE_MESSAGE, { code: "unknown" });
}

/** Runs a check; a malformed value becomes the "could not read" service error. */
export function checked<T>(check: () => T): T {
  try {
    return check();
  } catch (failure) {
    if (failure instanceof Malformed) throw unreadable();
    throw failure;
  }
}

export function record(value: unknown): Record<string, unknown> {
  if (typeof value !== "object" || value === null || Array.isArray(value)) throw new Malformed();
  return value as Record<string, unknown>;
}

export function list(value: unknown): unknown[] {
  if (!Array.isArray(value)) throw new Malformed();
  return value;
}

export function text(value: unknown): string {
  if (typeof value !== "string") throw new Malformed();
  return value;
}

/** A text the page passes on as an identifier or command argument: never blank. */
function filledText(value: unknown): string {
  const t = text(value);
  if (t.trim() === "") throw new Malformed();
  return t;
}

/** A text that is only shown: absent counts as empty, any other type is refused. */
function shownText(value: unknown): string {
  return value === undefined ? "" : text(value);
}

function platform(value: unknown): Platform {
  // Any text other than "windows" is shown as macOS, so only the type is checked.
  return text(value) as Platform;
}

export function toAccount(value: unknown): Account {
  const v = record(value);
  return {
    name: text(v.name),
    email: text(v.email),
    memberSince: text(v.memberSince),
    emailVerified: v.emailVerified !== false,
  };
}

const knownKinds: readonly string[] = ["install", "uninstall", "download"];

export function toActivityEntry(value: unknown): ActivityEntry {
  const v = record(value);
  const kind: ActivityKind = typeof v.kind === "string" && knownKinds.includes(v.kind) ? (v.kind as ActivityKind) : "other";
  return { ...v, id: text(v.id), at: text(v.at), kind, message: text(v.message) };
}

function toInstallTarget(value: unknown): InstallTarget {
  const v = record(value);
  return { ...v, platform: platform(v.platform), format: text(v.format) } as InstallTarget;
}

function toLatestRelease(value: unknown): LatestRelease {
  const v = record(value);
  return { ...v, version: filledText(v.version), channel: shownText(v.channel) } as LatestRelease;
}

export function toProduct(value: unknown): Product {
  const v = record(value);
  return {
    ...v,
    id: filledText(v.id),
    name: filledText(v.name),
    category: shownText(v.category),
    developer: shownText(v.developer),
    description: shownText(v.description),
    artwork: shownText(v.artwork),
    platforms: v.platforms === undefined ? [] : list(v.platforms).map(platform),
    installTargets: v.installTargets === undefined ? [] : list(v.installTargets).map(toInstallTarget),
    latest: toLatestRelease(v.latest),
  } as Product;
}

export function toProducts(value: unknown): Product[] {
  return list(value).map(toProduct);
}

export function toDownloadAuthorization(value: unknown): DownloadAuthorization {
  const v = record(value);
  return { ...v, url: filledText(v.url), manifest: filledText(v.manifest) } as DownloadAuthorization;
}
