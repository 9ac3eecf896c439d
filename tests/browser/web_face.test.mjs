// The web face of `quib host` in a real browser, against quib-sandbox.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { Setup, eventually, median, outDir, rawRequest, sandboxState } from "./harness.mjs";

const circularToggle = '.watch .slot[data-kind="ToggleProtectionWidget"][data-family="accessoryCircular"]';
const rectangularToggle = '.watch .slot[data-kind="ToggleProtectionWidget"][data-family="accessoryRectangular"]';

describe("quib host's web face", () => {
  const setup = new Setup();
  let sandbox;
  let sandboxId;
  let page;
  let opened;

  before(async () => {
    fs.mkdirSync(outDir, { recursive: true });
    sandbox = await setup.sandbox();
    const u = new URL(sandbox.url);
    sandboxId = setup.run(["instances", "add", "--name", "Sandbox", "--host", `127.0.0.1${u.pathname.replace(/\/control\/$/, "")}`,
                           "--port", String(sandbox.port), "--username", "admin", "--password-stdin",
                           "--icon", "server.rack"], "sandbox-demo\n");
    for (const family of ["accessoryCircular", "accessoryRectangular"]) {
      setup.run(["widget", "add", "ToggleProtectionWidget", "--family", family, "--instance", sandboxId]);
    }
    setup.run(["widget", "add", "DashboardWidget", "--family", "accessoryRectangular", "--instance", sandboxId]);
    // --open hands the browser a page through this stand-in for xdg-open,
    // which notes what it was given.
    const bin = fs.mkdtempSync(path.join(setup.home, "bin-"));
    opened = path.join(setup.home, "opened");
    fs.writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$@" > '${opened}'\n`, { mode: 0o700 });
    await setup.host(["--open"], { PATH: `${bin}:${process.env.PATH}` });
    page = await setup.browser();
  });

  after(async () => {
    await setup.stop();
  });

  it("signs in through the page quib host --open hands the browser", async () => {
    const given = await eventually(() => fs.existsSync(opened) && fs.readFileSync(opened, "utf8"), 5000,
                                   "xdg-open being run");
    const args = given.trimEnd().split("\n");
    assert.equal(args.length, 1);
    // A file in the data folder for the owner only; the secret is not on the command line.
    const file = args[0];
    assert.ok(file.startsWith(setup.home), file);
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);
    const secret = new URL(setup.link).searchParams.get("token");
    assert.match(secret, /^[0-9a-f]{64}$/);
    assert.ok(!file.includes(secret));
    assert.ok(fs.readFileSync(file, "utf8").includes(setup.link));
    assert.equal(fs.readFileSync(path.join(setup.home, "web-link"), "utf8"), setup.link + "\n");
    assert.equal(fs.statSync(path.join(setup.home, "web-link")).mode & 0o777, 0o600);

    await page.goto(`file://${file}`);
    await page.waitForURL(setup.pageUrl);
    await page.waitForSelector('#live[data-state="live"]');
    const [cookie] = await setup.context.cookies(setup.pageUrl);
    assert.equal(cookie.httpOnly, true);
    assert.equal(cookie.sameSite, "Strict");
    assert.equal(await page.evaluate(() => document.cookie), "");
  });

  it("shows both widgets, drawn from the sandbox", async () => {
    await page.waitForSelector(`${circularToggle} button[data-action="ToggleProtectionAppIntent"]`);
    await page.waitForSelector('.watch .slot[data-kind="DashboardWidget"] .q-label');
    await page.waitForSelector(`${rectangularToggle} .q-text`);
    assert.match(await page.textContent(rectangularToggle), /Sandbox/);
    // Live, pushed by the host: the indicator says so once the event stream is open.
    await page.waitForSelector('#live[data-state="live"]');
    await page.screenshot({ path: path.join(outDir, "watch-face.png") });
    assert.deepEqual(setup.pageErrors, []);
  });

  it("turns protection off and the widget red within two seconds of a click", async () => {
    assert.equal((await sandboxState(sandbox)).protection_enabled, true);
    const started = Date.now();
    const answered = page.waitForResponse((r) => /\/api\/placements\/[^/]+\/tap$/.test(new URL(r.url()).pathname));
    await page.click(`${circularToggle} button`);
    await eventually(async () => (await sandboxState(sandbox)).protection_enabled === false, 2000,
                     "the sandbox's protection going off");
    // The tap brings back the tapped widget alone; the others come by the event stream.
    const tapped = await (await answered).json();
    const slotId = await page.getAttribute(circularToggle, "data-id");
    assert.equal(tapped.placement.id, slotId);
    assert.equal(typeof tapped.index, "number");
    assert.equal(tapped.state, undefined);
    await page.waitForFunction(
      (selector) => document.querySelector(selector).innerHTML.includes("var(--q-red)"),
      circularToggle, { timeout: Math.max(1, 2000 - (Date.now() - started)) });
    await page.screenshot({ path: path.join(outDir, "watch-face-off.png") });
  });

  it("measures the time from a toggle click to the redrawn widget", async () => {
    // In the page: click, then watch the slot until it shows the other colour.
    const initially = (await sandboxState(sandbox)).protection_enabled;
    const timings = [];
    for (let i = 0; i < 20; i++) {
      const ms = await page.evaluate((selector) => new Promise((resolve, reject) => {
        const slot = document.querySelector(selector);
        const wasRed = slot.innerHTML.includes("var(--q-red)");
        const want = wasRed ? "var(--q-green)" : "var(--q-red)";
        const t0 = performance.now();
        const observer = new MutationObserver(() => {
          const current = document.querySelector(selector);
          if (current.innerHTML.includes(want) && !current.classList.contains("q-pending")) {
            observer.disconnect();
            resolve(performance.now() - t0);
          }
        });
        observer.observe(document.getElementById("watch-screen"),
                         { subtree: true, childList: true, attributes: true });
        setTimeout(() => { observer.disconnect(); reject(new Error("no redraw within 10 s")); }, 10000);
        slot.querySelector("button").click();
      }), circularToggle);
      timings.push(ms);
    }
    const m = median(timings);
    console.log(`toggle-to-redraw: median ${m.toFixed(1)} ms over ${timings.length} clicks ` +
                `(min ${Math.min(...timings).toFixed(1)}, max ${Math.max(...timings).toFixed(1)})`);
    fs.writeFileSync(path.join(outDir, "toggle-to-redraw.json"), JSON.stringify({ median: m, timings }));
    // An even number of toggles, each of which reached the server.
    assert.equal((await sandboxState(sandbox)).protection_enabled, initially);
  });

  it("pauses for a minute from the actions panel and counts down", async () => {
    await page.click('button[data-tab="actions"]');
    const form = page.locator('form.action[data-action="DisableProtectionAppIntent"]');
    await form.locator('.field[data-name="duration"] input').fill("1");
    await form.locator('button[type="submit"]').click();
    await form.locator(".result").waitFor();
    assert.notEqual(await form.locator(".result").getAttribute("data-kind"), "error",
                    await form.locator(".result").textContent());
    const state = await sandboxState(sandbox);
    assert.equal(state.protection_enabled, false);
    assert.ok(state.protection_disabled_duration > 50000 && state.protection_disabled_duration <= 60000);

    await page.click('button[data-tab="face"]');
    const timer = page.locator(`${rectangularToggle} .q-timer`);
    await timer.waitFor({ timeout: 5000 });
    const seconds = (text) => {
      const [m, s] = text.trim().split(":").map(Number);
      return m * 60 + s;
    };
    const first = seconds(await timer.textContent());
    await page.waitForTimeout(2200);
    const second = seconds(await timer.textContent());
    assert.ok(first <= 60 && first > 50, `countdown starts near a minute: ${first}`);
    assert.ok(second < first, `the countdown decreases: ${first} then ${second}`);
    await page.screenshot({ path: path.join(outDir, "watch-face-paused.png") });
    // QUIB_UPDATE_DOCS=docs/web-face.png refreshes the README's picture.
    if (process.env.QUIB_UPDATE_DOCS) {
      fs.copyFileSync(path.join(outDir, "watch-face-paused.png"), process.env.QUIB_UPDATE_DOCS);
    }
  });

  it("places a widget from the gallery and shows it", async () => {
    const before = await page.locator('.watch .slot[data-kind="DashboardWidget"]').count();
    await page.click('button[data-tab="gallery"]');
    const card = page.locator('.gallery-card[data-kind="DashboardWidget"]');
    await card.locator('input[value="accessoryInline"]').check();
    await card.locator(".instance-picker").selectOption(sandboxId);
    await card.locator("button.primary").click();
    await page.click('button[data-tab="face"]');
    await page.waitForSelector('.watch .slot[data-kind="DashboardWidget"][data-family="accessoryInline"] .q-text');
    assert.equal(await page.locator('.watch .slot[data-kind="DashboardWidget"]').count(), before + 1);
    // The same placement the CLI sees.
    const listed = JSON.parse(setup.run(["widget", "list", "--json"]));
    assert.ok(listed.some((p) => p.family === "accessoryInline" && p.instance && p.instance.identifier === sandboxId));
  });

  it("shows each server's statistics from what the placed widgets hold", async () => {
    await page.click('button[data-tab="statistics"]');
    const card = page.locator(".stat-card", { has: page.locator('h3:text-is("Sandbox")') });
    await card.locator(".chart rect.bar-queries").first().waitFor({ timeout: 10000 });
    assert.match(await card.locator(".stat-meta").textContent(), /updated .* · from a placed widget/);
    const total = Number((await card.locator(".total-queries").textContent()).replace(/\D/g, ""));
    assert.ok(total > 0, `queries in all: ${total}`);
    for (const list of ["clients", "queried", "blocked"]) {
      assert.ok(await card.locator(`.top-list.${list} li:not(.empty)`).count() > 0, `top ${list}`);
    }
    // Without the last panel's notice over it.
    await page.evaluate(() => { document.getElementById("toast").hidden = true; });
    await page.screenshot({ path: path.join(outDir, "statistics.png") });
    // QUIB_UPDATE_STATISTICS_DOCS=docs/statistics-view.png refreshes the README's picture.
    if (process.env.QUIB_UPDATE_STATISTICS_DOCS) {
      fs.copyFileSync(path.join(outDir, "statistics.png"), process.env.QUIB_UPDATE_STATISTICS_DOCS);
    }
    assert.deepEqual(setup.pageErrors, []);
  });

  it("draws statistics from a hostile server as bounded text", async () => {
    const markup = '<img src=x onerror="window.pwned=1">';
    const hostile = [{
      id: "00000000-0000-0000-0000-000000000001", name: markup, address: markup, icon: "q-icon-x",
      source: "fetched",
      statistics: {
        updated: markup, timeUnits: markup, numDnsQueries: 1e300, numBlockedFiltering: -3,
        avgProcessingTime: "slow", queries: Array.from({ length: 5000 }, (_, i) => i * 1e300),
        blocked: "many", topClients: Array.from({ length: 500 }, () => ({ name: markup, count: "9" })),
        topQueriedDomains: null, topBlockedDomains: [{ name: markup, count: Infinity }],
        upstreams: [{ name: markup, responses: 1, avgTime: null }],
      },
    }];
    await page.route("**/api/statistics", (route) => route.fulfill({ json: hostile }));
    await page.click("#statistics-reload");
    const card = page.locator('.stat-card[data-id="00000000-0000-0000-0000-000000000001"]');
    await card.waitFor();
    await page.unroute("**/api/statistics");
    assert.equal(await card.locator("h3").textContent(), markup);
    assert.equal(await page.locator("#statistics img").count(), 0);
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    assert.ok(await card.locator(".chart rect").count() <= 2 * 48);
    assert.ok(await card.locator(".top-list.clients li").count() <= 10);
    // Back to the real list.
    await page.click("#statistics-reload");
    await page.locator(".stat-card", { has: page.locator('h3:text-is("Sandbox")') }).waitFor();
  });

  it("adds a server from the servers panel and offers it in the instance picker", async () => {
    const tls = await setup.sandbox(["--tls"]);
    await page.click('button[data-tab="servers"]');
    const form = page.locator("#server-form");
    await form.locator('input[name="name"]').fill("TLS sandbox");
    await form.locator('input[name="host"]').fill("127.0.0.1/dns");
    await form.locator('input[name="port"]').fill(String(tls.port));
    await form.locator('input[name="ssl"]').check();
    await form.locator('input[name="username"]').fill("admin");
    await form.locator('input[name="password"]').fill("sandbox-demo");
    await form.locator('button[type="submit"]').click();
    // Its self-signed certificate is stored only once its fingerprint is accepted.
    const fingerprint = page.locator("#server-fingerprint");
    await fingerprint.waitFor();
    assert.match(await fingerprint.textContent(), /^([0-9A-F]{2}:){31}[0-9A-F]{2}$/);
    assert.doesNotMatch(setup.run(["instances", "list"]), /TLS sandbox/);
    await page.click("#server-trust");
    await page.waitForSelector('#servers tr:has-text("TLS sandbox")');
    // The password is gone from the form and never comes back from the host.
    assert.equal(await form.locator('input[name="password"]').inputValue(), "");
    assert.equal(await page.textContent('#servers tr:has-text("TLS sandbox") td:nth-child(6)'), "set");
    const listed = await page.evaluate(async () => (await fetch("/api/servers")).text());
    assert.doesNotMatch(listed, /sandbox-demo/);

    await page.click('button[data-tab="gallery"]');
    const picker = page.locator('.gallery-card[data-kind="ToggleProtectionWidget"] .instance-picker');
    await eventually(async () => (await picker.textContent()).includes("TLS sandbox"), 5000,
                     "the new server in the instance picker");
    // The CLI sees the same list.
    assert.match(setup.run(["instances", "list"]), /TLS sandbox/);
  });

  it("edits a server in place after testing the connection", async () => {
    await page.click('button[data-tab="servers"]');
    const row = page.locator('#servers tr:has-text("TLS sandbox")');
    const id = await row.getAttribute("data-id");
    await row.locator("button.edit").click();
    const form = page.locator("#server-form");
    assert.equal(await form.locator('input[name="name"]').inputValue(), "TLS sandbox");
    // The stored password is kept unless one is typed.
    assert.equal(await form.locator('input[name="password"]').inputValue(), "");
    await form.locator('input[name="name"]').fill("TLS sandbox, renamed");
    await page.click("#server-test");
    await page.waitForSelector("#server-check .check-ok");
    assert.match(await page.textContent("#server-check"), /Connected: version \S+, protection (enabled|disabled|paused)/);

    // A wrong password: the error in words, and nothing saved by the test.
    await form.locator('input[name="password"]').fill("wrong");
    await page.click("#server-test");
    await page.waitForSelector("#server-check .check-error");
    assert.ok((await page.textContent("#server-check .check-error")).length > 5);
    await form.locator('input[name="password"]').fill("");

    await page.click("#server-save");
    const renamed = page.locator('#servers tr:has-text("TLS sandbox, renamed")');
    await renamed.waitFor();
    assert.equal(await renamed.getAttribute("data-id"), id);
    assert.equal(await renamed.locator("td:nth-child(6)").textContent(), "set");
    const listed = JSON.parse(setup.run(["instances", "list", "--json"]));
    const stored = listed.find((s) => (s.id || s.identifier || "").toLowerCase() === id.toLowerCase());
    assert.ok(stored, JSON.stringify(listed));
    assert.equal(stored.name, "TLS sandbox, renamed");
    assert.deepEqual(setup.pageErrors.filter((e) => !/status of 409/.test(e)), []);
  });

  it("refuses state-changing requests without a session or the token, or from a foreign Origin or Host", async () => {
    const own = new URL(setup.pageUrl);
    const token = await page.getAttribute('meta[name="quib-token"]', "content");
    assert.match(token, /^[0-9a-f]{64}$/);
    const Cookie = await setup.cookieHeader();
    const body = JSON.stringify({ name: "Intruder", host: "192.0.2.66" });
    const cases = [
      ["no session", 401, { Host: own.host, Origin: own.origin, "X-Quib-Token": token }],
      ["no token", 403, { Host: own.host, Cookie, Origin: own.origin }],
      ["wrong token", 403, { Host: own.host, Cookie, Origin: own.origin, "X-Quib-Token": "0".repeat(64) }],
      ["foreign Origin", 403, { Host: own.host, Cookie, Origin: "http://evil.example", "X-Quib-Token": token }],
      ["Origin without port", 403, { Host: own.host, Cookie, Origin: `http://${own.hostname}`, "X-Quib-Token": token }],
      ["foreign Host", 403, { Host: `evil.example:${own.port}`, Cookie, Origin: own.origin, "X-Quib-Token": token }],
    ];
    for (const [name, status, headers] of cases) {
      const reply = await rawRequest(setup.pageUrl, "POST", "/api/servers", headers, body);
      assert.equal(reply.status, status, `${name}: ${reply.body}`);
    }
    // The page's own script, minus the token.
    const fromPage = await page.evaluate(async (b) =>
      (await fetch("/api/servers", { method: "POST", headers: { "Content-Type": "application/json" }, body: b })).status,
    body);
    assert.equal(fromPage, 403);
    // A page from another origin cannot read the token or post with it.
    const crossSite = await page.evaluate(async ([url, b]) => {
      try {
        const r = await fetch(url + "api/servers", { method: "POST", body: b, mode: "no-cors" });
        return r.type;
      } catch (e) {
        return "blocked";
      }
    }, [setup.pageUrl.replace("127.0.0.1", "localhost"), body]);
    assert.ok(["opaque", "blocked"].includes(crossSite));
    assert.doesNotMatch(setup.run(["instances", "list"]), /Intruder/);
  });

  it("connects its stream again, waiting longer each time, after the host refuses it", async () => {
    const refusals = [503, 401, 503];
    const attempts = [];
    await page.route("**/events", async (route) => {
      attempts.push(Date.now());
      const status = refusals.shift();
      if (status) await route.fulfill({ status, contentType: "text/plain", body: "refused\n" });
      else await route.continue();
    });
    await page.reload();
    await page.waitForSelector('#live[data-state="live"]', { timeout: 20000 });
    await page.unroute("**/events");
    assert.equal(attempts.length, 4);
    const gaps = attempts.slice(1).map((t, i) => t - attempts[i]);
    assert.ok(gaps[0] >= 500, `a pause before trying again: ${gaps}`);
    assert.ok(gaps[1] > gaps[0] && gaps[2] > gaps[1], `longer each time: ${gaps}`);
  });

  it("turns a visit without a session away, and the link lets it in again", async () => {
    const errorsBefore = setup.pageErrors.length;
    await setup.context.clearCookies();
    const refused = await page.goto(setup.pageUrl);
    assert.equal(refused.status(), 401);
    assert.match(await page.textContent("body"), /sign-in link/);
    const bare = await rawRequest(setup.pageUrl, "GET", "/api/state", { Host: new URL(setup.pageUrl).host });
    assert.equal(bare.status, 401);
    const wrong = await page.goto(setup.pageUrl + "?token=" + "0".repeat(64));
    assert.equal(wrong.status(), 401);
    await page.goto(setup.link);
    await page.waitForURL(setup.pageUrl);
    await page.waitForSelector('#live[data-state="live"]');
    // Only the refused loads themselves show as errors.
    assert.deepEqual(setup.pageErrors.slice(errorsBefore).filter((e) => !/status of 401/.test(e)), []);
  });
});
