import { describe, expect, it } from "vitest";
import { taskStatusLine } from "../../../src/features/downloads/taskStatusLine";
import { task } from "./fixtures";

const MB = 1_048_576;
const now = Date.parse("2024-06-15T12:00:00.000Z");

describe("taskStatusLine", () => {
  it.each([
    ["queued", task({ status: "queued" }), "10.0 MB · waiting to start"],
    [
      "downloading (the worked example)",
      task({ receivedBytes: MB, totalBytes: 10 * MB, speedBytesPerSec: 524_288 }),
      "1.0 MB of 10.0 MB · 512 KB/s · about 18 s left",
    ],
    ["downloading, minutes left", task({ receivedBytes: 0, totalBytes: 100 * MB, speedBytesPerSec: MB }), "0 B of 100 MB · 1.0 MB/s · about 2 min left"],
    ["downloading, stalled: no time left", task({ receivedBytes: MB, totalBytes: 10 * MB, speedBytesPerSec: 0 }), "1.0 MB of 10.0 MB · 0 B/s"],
    ["downloading, size unknown", task({ receivedBytes: 0, totalBytes: 0, speedBytesPerSec: 0 }), "0 B of 0 B · 0 B/s"],
    ["verifying", task({ status: "verifying" }), "10.0 MB downloaded · checking the package"],
    ["installing", task({ status: "installing", installProgress: 0.3 }), "10.0 MB · copying the plugin into place"],
    [
      "installing in a setup window",
      task({ status: "installing", installerWindow: true }),
      "Allow the Windows permission request, then follow the steps in the Brivel installer window.",
    ],
    ["completed", task({ status: "completed", finishedAt: "2024-06-15T11:55:00.000Z" }), "10.0 MB · finished 5 minutes ago"],
    ["completed, no end time", task({ status: "completed", finishedAt: null }), "10.0 MB · finished just now"],
    [
      "failed",
      task({ status: "failed", error: "The download did not match its checksum and was discarded. Try again." }),
      "The download did not match its checksum and was discarded. Try again.",
    ],
    ["failed without a message", task({ status: "failed", error: null }), "The download failed."],
    ["cancelled after the download", task({ status: "cancelled", receivedBytes: 10 * MB }), "10.0 MB downloaded · cancelled before it was installed"],
    ["cancelled halfway", task({ status: "cancelled", receivedBytes: 5 * MB }), "5.0 MB of 10.0 MB downloaded before it was cancelled"],
  ])("%s", (_name, t, line) => {
    expect(taskStatusLine(t, now)).toBe(line);
  });
});
