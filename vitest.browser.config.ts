import { defineConfig } from "vitest/config";

// Browser tests: the built page in Debian's chromium against the development server.
export default defineConfig({
  test: {
    include: ["tests/page/browser/**/*.test.ts"],
    environment: "node",
    globalSetup: ["tests/page/browser/globalSetup.ts"],
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 180_000,
    reporters: ["default", "./tests/page/summaryReporter.ts"],
  },
});
