// End-to-end checks of the built page (run `npm run build` first) in Debian's Chromium, driven by
// playwright-core. No browser is downloaded: CHROMIUM (default /usr/bin/chromium) is launched with
// a fresh profile folder.
import { existsSync, readdirSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { serveFolder } from "./serve.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const dist = resolve(process.env.KLAVORA_WEB_DIST ?? join(here, "..", "dist"));
const executablePath = process.env.CHROMIUM ?? "/usr/bin/chromium";
const TIMEOUT_MS = 20_000;

if (!existsSync(join(dist, "index.html"))) {
  console.error(`no built page in ${dist}: run "npm run build" first`);
  process.exit(2);
}
if (!existsSync(executablePath)) {
  console.error(`no Chromium at ${executablePath} (set CHROMIUM, or install the chromium package)`);
  process.exit(2);
}

// The real front end (rather than the fallback page of a build without npm) has the window chunk.
const realBuild = readdirSync(join(dist, "assets")).some((name) => name.startsWith("window-"));

// What the app's shell injects at document start, reduced to a recorder of the calls it gets.
const FAKE_SHELL = `
  window.__calls = [];
  window.__KLAVORA__ = {
    invoke(cmd, args) { window.__calls.push([cmd, args ?? null]); return Promise.resolve(null); },
    transformCallback() { return 1; },
    unregisterCallback() {},
    convertFileSrc(path, protocol = "asset") { return protocol + "://localhost/" + encodeURIComponent(path); },
  };
`;

async function shownRoute(page) {
  const el = page.locator("#root .placeholder-view");
  await el.waitFor({ state: "visible", timeout: TIMEOUT_MS });
  return {
    text: (await el.evaluate((e) => e.firstChild?.textContent ?? "")).trim(),
    dataView: await page.evaluate(() => document.documentElement.dataset.view),
  };
}

function expectEqual(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

const cases = [];
const test = (name, fn) => cases.push({ name, fn });
const testRealBuild = (name, fn) => realBuild && test(name, fn);

for (const [address, route, dataView] of [
  ["/", "tray", "tray"],
  ["/index.html#hud", "hud", "hud"],
  ["/#hud", "hud", "hud"],
  ["/index.html#", "tray", "tray"],
  ["/index.html#select-record-window", "select-record-window", "select"],
  ["/index.html#prefs&tab=account", "prefs", "prefs"],
  ["/index.html#nothing", "tray", "nothing"],
]) {
  test(`${address} shows ${route}`, async ({ context, server }) => {
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (err) => errors.push(String(err)));
    page.on("console", (msg) => msg.type() === "error" && errors.push(msg.text()));
    await page.goto(server.url + address);
    expectEqual(await shownRoute(page), { text: route, dataView }, "route shown");
    if (realBuild) {
      const accent = await page.evaluate(() =>
        getComputedStyle(document.documentElement).getPropertyValue("--flare").trim(),
      );
      expectEqual(accent, "#ec008c", "theme stylesheet loaded");
    }
    expectEqual(errors, [], "page errors");
    await page.close();
  });
}

testRealBuild("closing the annotator in a plain browser does nothing", async ({ context, server }) => {
  const page = await context.newPage();
  await page.goto(server.url + "/index.html#annotate&id=abc");
  expectEqual((await shownRoute(page)).text, "annotate", "route shown");
  const before = server.requests.length;
  await page.getByRole("button", { name: "Close" }).click();
  await page.waitForTimeout(300);
  const fetched = server.requests.slice(before).filter((p) => p.includes("/assets/window-"));
  expectEqual(fetched, [], "window chunk requests");
  expectEqual(page.isClosed(), false, "page closed");
  await page.close();
});

testRealBuild("inside the app, closing the annotator loads the window chunk once and closes", async ({ context, server }) => {
  const page = await context.newPage();
  await page.addInitScript(FAKE_SHELL);
  await page.goto(server.url + "/index.html#annotate&id=abc");
  await shownRoute(page);
  const before = server.requests.length;
  const close = page.getByRole("button", { name: "Close" });
  await close.click();
  await page.waitForFunction(() => window.__calls.length >= 1, null, { timeout: TIMEOUT_MS });
  await close.click();
  await page.waitForFunction(() => window.__calls.length >= 2, null, { timeout: TIMEOUT_MS });
  const calls = await page.evaluate(() => window.__calls);
  expectEqual(calls, [["plugin:window|close", { label: null }], ["plugin:window|close", { label: null }]], "shell calls");
  const fetched = server.requests.slice(before).filter((p) => /^\/assets\/window-[\w-]+\.js$/.test(p));
  expectEqual(fetched.length, 1, "window chunk fetches");
  await page.close();
});

const profile = await mkdtemp(join(tmpdir(), "klavora-e2e-"));
const server = await serveFolder(dist);
let context;
let passed = 0;
let failed = 0;
try {
  context = await chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
    timeout: 60_000,
  });
  for (const { name, fn } of cases) {
    try {
      await fn({ context, server });
      passed++;
      console.log(`ok   ${name}`);
    } catch (err) {
      failed++;
      console.log(`FAIL ${name}\n     ${err?.message ?? err}`);
    }
  }
} finally {
  await context?.close().catch(() => {});
  await server.close();
  await rm(profile, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
