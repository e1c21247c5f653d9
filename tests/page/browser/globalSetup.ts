// Starts the development server with its test controls, builds the page for
// its origin and serves the build with the release security policy.
import { spawn, type ChildProcess } from "node:child_process";
import { createReadStream, existsSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { extname, join, normalize, resolve } from "node:path";
import type { TestProject } from "vitest/node";

const root = resolve(import.meta.dirname, "../../..");
const outDir = join(root, "build-page-test", "dist");

const contentTypes: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".jpg": "image/jpeg",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
};

export function releasePolicy(serverOrigin: string): string {
  return [
    "default-src 'self'",
    "script-src 'self'",
    "style-src 'self' 'unsafe-inline'",
    `img-src 'self' data: ${serverOrigin}`,
    "font-src 'self' data:",
    `connect-src 'self' ${serverOrigin}`,
  ].join("; ");
}

function startDevServer(): Promise<{ child: ChildProcess; origin: string }> {
  return new Promise((ok, fail) => {
    const child = spawn(process.execPath, ["devserver/main.mjs", "--port", "0", "--test-control"], {
      cwd: root,
      stdio: ["ignore", "pipe", "pipe"],
    });
    let out = "";
    let err = "";
    const timer = setTimeout(() => fail(new Error(`development server did not start:\n${err}`)), 60_000);
    child.stdout!.on("data", (chunk: Buffer) => {
      out += chunk.toString();
      const m = /^origin: (https:\/\/\S+)$/m.exec(out);
      if (m) {
        clearTimeout(timer);
        ok({ child, origin: m[1] });
      }
    });
    child.stderr!.on("data", (chunk: Buffer) => (err += chunk.toString()));
    child.on("exit", (code) => {
      clearTimeout(timer);
      fail(new Error(`development server exited with ${code}:\n${err}`));
    });
  });
}

function buildPage(origin: string): Promise<void> {
  return new Promise((ok, fail) => {
    const child = spawn(
      process.execPath,
      [join(root, "node_modules/vite/bin/vite.js"), "build", "--outDir", outDir, "--emptyOutDir", "--logLevel", "warn"],
      { cwd: root, env: { ...process.env, NODE_ENV: "production", ORVANE_SERVER_ORIGIN: origin }, stdio: ["ignore", "inherit", "inherit"] },
    );
    child.on("exit", (code) => (code === 0 ? ok() : fail(new Error(`page build failed with ${code}`))));
  });
}

function serveBuild(policy: string): Promise<{ server: Server; url: string }> {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    let file = normalize(join(outDir, path));
    if (!file.startsWith(outDir) || !existsSync(file) || statSync(file).isDirectory()) file = join(outDir, "index.html");
    const type = contentTypes[extname(file)] ?? "application/octet-stream";
    const headers: Record<string, string> = { "Content-Type": type, "Cache-Control": "no-store" };
    if (type.startsWith("text/html")) headers["Content-Security-Policy"] = policy;
    res.writeHead(200, headers);
    createReadStream(file).pipe(res);
  });
  return new Promise((ok) =>
    server.listen(0, "127.0.0.1", () => {
      const address = server.address() as { port: number };
      ok({ server, url: `http://127.0.0.1:${address.port}` });
    }),
  );
}

declare module "vitest" {
  export interface ProvidedContext {
    serverOrigin: string;
    pageUrl: string;
  }
}

export default async function setup(project: TestProject) {
  const dev = await startDevServer();
  let page: { server: Server; url: string } | null = null;
  try {
    await buildPage(dev.origin);
    page = await serveBuild(releasePolicy(dev.origin));
  } catch (e) {
    dev.child.kill("SIGTERM");
    throw e;
  }
  project.provide("serverOrigin", dev.origin);
  project.provide("pageUrl", page.url);
  return async () => {
    page?.server.close();
    dev.child.kill("SIGTERM");
  };
}
