import { describe, expect, it } from "vitest";
import {
  compareVersions,
  formatBytes,
  formatDate,
  formatEta,
  formatRelativeTime,
  formatSpeed,
  percentOf,
  secondsUntil,
} from "../../../src/lib/format";

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [-5, "0 B"],
    [Number.NaN, "0 B"],
    [Number.POSITIVE_INFINITY, "0 B"],
    [512, "512 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1280, "1.3 KB"],
    [102_400, "100 KB"],
    [1_048_575, "1024 KB"],
    [1_048_576, "1.0 MB"],
    [5_000_000_000, "4.7 GB"],
    [2 ** 40, "1024 GB"],
  ])("%d -> %s", (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });

  it("adds /s for speeds", () => {
    expect(formatSpeed(524_288)).toBe("512 KB/s");
    expect(formatSpeed(0)).toBe("0 B/s");
  });
});

describe("formatEta", () => {
  it.each([
    [9_437_184, 524_288, "about 18 s left"],
    [60, 1, "about 1 min left"],
    [61, 1, "about 2 min left"],
    [100, 0, null],
    [0, 100, null],
    [-1, 100, null],
  ])("%d bytes at %d/s -> %s", (remaining, speed, text) => {
    expect(formatEta(remaining, speed)).toBe(text);
  });
});

describe("formatDate (computer west of UTC)", () => {
  it.each([
    ["2023-03-14", "14 Mar 2023"], // a calendar day stays that day
    ["2023-09-01", "1 Sept 2023"],
    ["2023-11-14T10:00:00Z", "14 Nov 2023"],
    ["2023-11-14T03:00:00Z", "13 Nov 2023"], // an instant shows in local time
    ["2023-11-14T03:00:00+05:00", "13 Nov 2023"],
    ["2023-11-14T23:30:00", "14 Nov 2023"], // no offset: local time
    ["not a date", "—"],
    ["2023-02-30", "—"],
    ["", "—"],
  ])("%j -> %s", (text, shown) => {
    expect(formatDate(text)).toBe(shown);
  });
});

describe("formatRelativeTime", () => {
  const now = Date.UTC(2024, 5, 15, 12, 0, 0);
  const ago = (s: number) => new Date(now - s * 1000).toISOString();
  it.each([
    [ago(59), "just now"],
    [ago(60), "1 minute ago"],
    [ago(90), "1 minute ago"],
    [ago(-90), "in 2 minutes"],
    [ago(5 * 60), "5 minutes ago"],
    [ago(36 * 3600), "yesterday"],
    [ago(2 * 86_400), "2 days ago"],
    [ago(-86_400), "tomorrow"],
    [ago(45 * 86_400), "last month"],
    [ago(400 * 86_400), "last year"],
    ["garbage", "—"],
  ])("%s -> %s", (text, shown) => {
    expect(formatRelativeTime(text, now)).toBe(shown);
  });
});

describe("compareVersions", () => {
  it.each([
    ["1.10.0", "1.9.0", 1],
    ["2.0", "2.0.0", 0],
    ["2.0.1", "2.0", 1],
    ["1.2-beta", "1.2", 0],
    ["a2.0", "1.0", -1],
    ["1..3", "1.0.3", 0],
    [" 3.1", "3.0", 1],
  ])("%s vs %s -> %d", (a, b, sign) => {
    expect(Math.sign(compareVersions(a, b))).toBe(sign);
  });
});

describe("countdown and percent", () => {
  it.each([
    [null, 0],
    [1100, 2],
    [100, 1],
    [1000, 1],
    [-500, 0],
  ])("until now%s ms -> %d s", (offset, seconds) => {
    const now = 1_000_000;
    expect(secondsUntil(offset === null ? null : now + offset, now)).toBe(seconds);
  });

  it.each([
    [0.425, 43],
    [0.424, 42],
    [1.5, 100],
    [-1, 0],
    [null, 0],
  ])("%s -> %d %%", (value, percent) => {
    expect(percentOf(value)).toBe(percent);
  });
});
