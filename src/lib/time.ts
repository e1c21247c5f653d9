export interface ParsedTime {
  /** Milliseconds since 1970-01-01 UTC. */
  ms: number;
  /** True when the text named a calendar day without a time of day. */
  dateOnly: boolean;
}

const ISO =
  /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?(Z|[+-]\d{2}(?::?\d{2})?)?)?$/i;

/**
 * Reads an ISO 8601 time: a date alone is midnight UTC, a date and time
 * without an offset is local time, Z or an offset names the instant.
 */
export function parseIsoTime(text: unknown): ParsedTime | null {
  if (typeof text !== "string") return null;
  const m = ISO.exec(text.trim());
  if (!m) return null;
  const [, y, mo, d, h, mi, s, frac, zone] = m;
  const year = Number(y);
  const month = Number(mo);
  const day = Number(d);
  if (month < 1 || month > 12 || day < 1 || day > 31) return null;
  if (h === undefined) {
    const ms = Date.UTC(year, month - 1, day);
    if (new Date(ms).getUTCDate() !== day) return null;
    return { ms, dateOnly: true };
  }
  const hour = Number(h);
  const minute = Number(mi);
  const second = s === undefined ? 0 : Number(s);
  const milli = frac === undefined ? 0 : Math.floor(Number(`0.${frac}`) * 1000);
  if (hour > 24 || minute > 59 || second > 60) return null;
  let ms: number;
  if (zone === undefined) {
    const local = new Date(year, month - 1, day, hour, minute, second, milli);
    if (local.getDate() !== day) return null;
    ms = local.getTime();
  } else {
    ms = Date.UTC(year, month - 1, day, hour, minute, second, milli);
    if (new Date(ms).getUTCDate() !== day && hour !== 24) return null;
    if (zone.toUpperCase() !== "Z") {
      const sign = zone[0] === "-" ? -1 : 1;
      const digits = zone.slice(1).replace(":", "");
      const offset = Number(digits.slice(0, 2)) * 60 + (digits.length > 2 ? Number(digits.slice(2, 4)) : 0);
      ms -= sign * offset * 60_000;
    }
  }
  return Number.isFinite(ms) ? { ms, dateOnly: false } : null;
}
