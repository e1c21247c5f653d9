import { parseIsoTime } from "./time";

const units = ["B", "KB", "MB", "GB"] as const;

function roundHalfUp(value: number, decimals: number): string {
  const factor = 10 ** decimals;
  return (Math.round(value * factor) / factor).toFixed(decimals);
}

export function formatBytes(n: number): string {
  if (typeof n !== "number" || !Number.isFinite(n) || n <= 0) return "0 B";
  let value = n;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const decimals = unit === 0 || value >= 100 ? 0 : 1;
  return `${roundHalfUp(value, decimals)} ${units[unit]}`;
}

export function formatSpeed(bytesPerSecond: number): string {
  return `${formatBytes(bytesPerSecond)}/s`;
}

export function formatEta(remaining: number, speed: number): string | null {
  if (!(speed > 0) || !(remaining > 0)) return null;
  const seconds = Math.ceil(remaining / speed);
  if (seconds < 60) return `about ${seconds} s left`;
  return `about ${Math.ceil(seconds / 60)} min left`;
}

const dateFormat = new Intl.DateTimeFormat("en-GB", { day: "numeric", month: "short", year: "numeric" });
// A date without a time of day names a calendar day, not an instant: it is
// written as that day wherever the computer is.
const calendarDayFormat = new Intl.DateTimeFormat("en-GB", {
  day: "numeric",
  month: "short",
  year: "numeric",
  timeZone: "UTC",
});

export function formatDate(text: string): string {
  const time = parseIsoTime(text);
  if (!time) return "—";
  return (time.dateOnly ? calendarDayFormat : dateFormat).format(new Date(time.ms));
}

const relativeFormat = new Intl.RelativeTimeFormat("en", { numeric: "auto" });
const steps: ReadonlyArray<[Intl.RelativeTimeFormatUnit, number]> = [
  ["year", 31_536_000],
  ["month", 2_592_000],
  ["day", 86_400],
  ["hour", 3_600],
  ["minute", 60],
];

export function formatRelativeTime(text: string, now: number = Date.now()): string {
  const time = parseIsoTime(text);
  if (!time) return "—";
  // Math.round takes halves towards positive infinity, as wanted here.
  const d = Math.round((time.ms - now) / 1000);
  const a = Math.abs(d);
  for (const [unit, length] of steps) {
    if (length <= a) return relativeFormat.format(Math.round(d / length), unit);
  }
  return "just now";
}

function leadingInteger(part: string): number {
  const n = Number.parseInt(part, 10);
  return Number.isNaN(n) ? 0 : n;
}

export function compareVersions(a: string, b: string): number {
  const pa = String(a).split(".").map(leadingInteger);
  const pb = String(b).split(".").map(leadingInteger);
  const length = Math.max(pa.length, pb.length);
  for (let i = 0; i < length; i += 1) {
    const diff = (pa[i] ?? 0) - (pb[i] ?? 0);
    if (diff !== 0) return diff;
  }
  return 0;
}

/** Whole seconds from now until `until` (milliseconds), never below 0. */
export function secondsUntil(until: number | null, now: number = Date.now()): number {
  if (until === null) return 0;
  return Math.max(0, Math.ceil((until - now) / 1000));
}

/** Percent of a 0..1 fraction, clamped, to the nearest whole number. */
export function percentOf(value: number | null | undefined): number {
  const v = typeof value === "number" && Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0;
  // A ratio such as 57/200 lands a hair below its half in binary (28.499…);
  // that hair is dropped so that the half still goes up.
  return Math.round(Number((v * 100).toFixed(6)));
}
