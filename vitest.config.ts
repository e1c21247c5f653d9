// Dates are checked west of UTC, where a calendar day read as an instant shows a day early.
process.env.TZ = "America/Los_Angeles";

import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  define: { __SERVER_ORIGIN__: JSON.stringify("https://server.test") },
  test: {
    include: ["tests/page/unit/**/*.test.{ts,tsx}"],
    environment: "jsdom",
    setupFiles: ["tests/page/unit/setup.ts"],
    reporters: ["default", "./tests/page/summaryReporter.ts"],
    // A render of the whole page in jsdom takes seconds on a loaded machine: the default 5 s
    // failed there while nothing was wrong.
    testTimeout: 20_000,
  },
});
