import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The maker's server origin is fixed when the page is built: the shared build
// setting, or ORVANE_SERVER_ORIGIN for builds that talk to another server
// (the browser tests start the development server on a free port).
function serverOrigin(): string {
  const fromEnv = process.env.ORVANE_SERVER_ORIGIN;
  const settingsPath = fileURLToPath(new URL("./build-settings.json", import.meta.url));
  const raw = fromEnv ?? (JSON.parse(readFileSync(settingsPath, "utf8")) as { serverOrigin?: unknown }).serverOrigin;
  if (typeof raw !== "string") throw new Error("serverOrigin is missing from build-settings.json");
  const origin = raw.replace(/\/+$/, "");
  let url: URL;
  try {
    url = new URL(origin);
  } catch {
    throw new Error(`serverOrigin is not an address: ${raw}`);
  }
  if (url.protocol !== "https:" || url.origin !== origin) {
    throw new Error(`serverOrigin must be an https origin without a path: ${raw}`);
  }
  return origin;
}

export default defineConfig({
  plugins: [react(), tailwindcss()],
  define: {
    __SERVER_ORIGIN__: JSON.stringify(serverOrigin()),
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Fonts and the logo travel as files in the embedded table, never inlined
    // into the style sheet.
    assetsInlineLimit: 0,
  },
  server: { port: 1420, strictPort: true },
});
