// What the browser tests stand on: quib-sandbox and quib host started on
// port 0 in a temporary QUIB_HOME, and Debian's chromium driven headless.
// Everything started here is stopped by stop().
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

export const quib = process.env.QUIB_BIN;
export const sandboxBin = process.env.QUIB_SANDBOX;
export const outDir = process.env.QUIB_BROWSER_OUT || path.join(os.tmpdir(), "quib-browser");
export const chromiumPath = process.env.QUIB_CHROMIUM || "/usr/bin/chromium";

if (!quib || !sandboxBin) {
  throw new Error("QUIB_BIN and QUIB_SANDBOX must name the built binaries (ctest sets them)");
}
if (!fs.existsSync(chromiumPath)) {
  throw new Error(`no browser at ${chromiumPath}: scripts/bootstrap installs Debian's chromium`);
}

// Waits for a line matching `pattern` on a child's standard output.
function lineFrom(child, pattern, what, timeoutMs = 15000) {
  return new Promise((resolve, reject) => {
    let buffer = "";
    const timer = setTimeout(() => reject(new Error(`${what} printed no ${pattern} in time:\n${buffer}`)), timeoutMs);
    const onData = (chunk) => {
      buffer += chunk;
      const match = buffer.match(pattern);
      if (match) {
        clearTimeout(timer);
        child.stdout.off("data", onData);
        resolve(match);
      }
    };
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", onData);
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`${what} ended (${code}) before it was ready:\n${buffer}`));
    });
  });
}

export class Setup {
  constructor() {
    this.home = fs.mkdtempSync(path.join(os.tmpdir(), "quib-browser-"));
    fs.chmodSync(this.home, 0o700);
    this.children = [];
    this.env = { ...process.env, QUIB_HOME: this.home, LC_ALL: "C.UTF-8" };
  }

  run(args, input) {
    return execFileSync(quib, ["--log", "/dev/null", ...args], {
      env: this.env, input, encoding: "utf8",
    }).trim();
  }

  // Starts a sandbox; resolves to { url, base, port }.
  async sandbox(extra = []) {
    const child = spawn(sandboxBin, ["--listen", "127.0.0.1:0", ...extra], {
      env: this.env, stdio: ["ignore", "pipe", "pipe"],
    });
    this.children.push(child);
    const [, url] = await lineFrom(child, /^listening (\S+)\n/m, "quib-sandbox");
    const u = new URL(url);
    return { url, port: Number(u.port), base: `${u.protocol}//${u.host}` };
  }

  // Starts quib host; resolves to its sign-in link. this.pageUrl is the bare
  // address the link leads to.
  async host(extra = [], env = {}) {
    const child = spawn(quib, ["host", "--listen", "127.0.0.1:0", ...extra], {
      env: { ...this.env, ...env }, stdio: ["ignore", "pipe", "pipe"],
    });
    this.hostProcess = child;
    this.children.push(child);
    child.stderr.setEncoding("utf8");
    child.stderr.on("data", (d) => process.stderr.write(`[quib host] ${d}`));
    const [, link] = await lineFrom(child, /^Web face: (http:\/\/\S+)/m, "quib host");
    this.link = link;
    this.pageUrl = new URL("/", link).href;
    return link;
  }

  // What a script of the signed-in page sends: its session cookie.
  async cookieHeader() {
    const cookies = await this.context.cookies(this.pageUrl);
    return cookies.map((c) => `${c.name}=${c.value}`).join("; ");
  }

  async browser() {
    this.profile = fs.mkdtempSync(path.join(os.tmpdir(), "quib-chromium-"));
    this.context = await chromium.launchPersistentContext(this.profile, {
      executablePath: chromiumPath,
      headless: true,
      viewport: { width: 1280, height: 820 },
      args: [
        "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
      ],
    });
    const page = this.context.pages()[0] || (await this.context.newPage());
    this.pageErrors = [];
    page.on("pageerror", (e) => this.pageErrors.push(e.message));
    page.on("console", (m) => {
      if (m.type() !== "error") return;
      // A failed load says only its status; its location names what failed,
      // including what the browser asks for by itself (the page's icon),
      // which no response event below reports.
      const where = m.location() && m.location().url;
      this.pageErrors.push(where && /Failed to load resource/.test(m.text()) ? `${m.text()} [${where}]` : m.text());
    });
    // Every page's failed answers and loads, as they come.
    this.context.on("response", (r) => { if (r.status() >= 400) process.stderr.write(`[page] ${r.status()} ${r.url()}\n`); });
    this.context.on("requestfailed", (r) => process.stderr.write(`[page] failed ${r.url()}: ${r.failure()?.errorText}\n`));
    return page;
  }

  async stop() {
    if (this.context) await this.context.close().catch(() => {});
    const exits = this.children.map((child) => new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      child.once("exit", resolve);
      child.kill("SIGINT");
      setTimeout(() => { child.kill("SIGKILL"); }, 10000).unref();
    }));
    await Promise.all(exits);
    for (const dir of [this.home, this.profile]) {
      if (dir) fs.rmSync(dir, { recursive: true, force: true });
    }
  }
}

// A plain request with exactly the given headers (fetch() would not send a Host of our choosing).
export function rawRequest(pageUrl, method, pathname, headers, body = "") {
  const u = new URL(pageUrl);
  return new Promise((resolve, reject) => {
    const request = http.request({
      host: u.hostname, port: u.port, method, path: pathname, setHost: false,
      headers: { ...headers, "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body) },
    }, (response) => {
      let text = "";
      response.setEncoding("utf8");
      response.on("data", (d) => { text += d; });
      response.on("end", () => resolve({ status: response.statusCode, body: text }));
    });
    request.on("error", reject);
    request.end(body);
  });
}

// The sandbox's own view of its state (protection on or off, pause length).
export async function sandboxState(sandbox) {
  const response = await fetch(`${sandbox.base}/_sandbox/state`, {
    headers: { Authorization: "Basic " + Buffer.from("admin:sandbox-demo").toString("base64") },
  });
  if (!response.ok) throw new Error(`sandbox state: ${response.status}`);
  return (await response.json()).status;
}

export async function eventually(check, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) throw new Error(`${what} did not happen within ${timeoutMs} ms (${last})`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}
