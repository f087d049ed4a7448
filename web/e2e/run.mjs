// End-to-end checks of the built page (run `npm run build` first) in Debian's Chromium, driven by
// playwright-core. No browser is downloaded: CHROMIUM (default /usr/bin/chromium) is launched with
// a fresh profile folder.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { serveFolder } from "./serve.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const webDir = resolve(here, "..");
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
  window.__callTimes = []; // performance.now() of each call, by the page's own clock
  window.__KLAVORA__ = {
    invoke(cmd, args) {
      window.__calls.push([cmd, args ?? null]);
      window.__callTimes.push(performance.now());
      return Promise.resolve(null);
    },
    transformCallback() { return 1; },
    unregisterCallback() {},
    convertFileSrc(path, protocol = "asset") { return protocol + "://localhost/" + encodeURIComponent(path); },
  };
`;

async function shownRoute(page) {
  // The popover draws its own panel, the selection overlay its veil and the countdown, frame,
  // notice and annotator their own element (each naming its route); the views not built yet show
  // their route's name.
  const el = page.locator(
    "#root > .placeholder-view, #root > .tray, #root > .selveil, #root > .cd, #root > .recframe, #root > .hud, #root > .prefs, #root > .onb, #root > .pr, #root > .tbar, #root > .an, #root > .bubble",
  );
  await el.waitFor({ state: "attached", timeout: TIMEOUT_MS });
  const kind = await el.evaluate((e) => e.className);
  const text = kind.startsWith("tray")
    ? "tray"
    : ["selveil", "cd", "recframe", "hud", "prefs", "onb", "pr", "tbar", "an", "bubble"].includes(kind.split(" ")[0])
      ? await el.evaluate((e) => e.dataset.route ?? "")
      : (await el.evaluate((e) => e.firstChild?.textContent ?? "")).trim();
  return {
    text,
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
// Cases on the browser preview (a preview build of the same sources, made here).
const testPreview = (name, fn) => realBuild && test(name, fn);

for (const [address, route, dataView] of [
  ["/", "tray", "tray"],
  ["/index.html#hud", "hud", "hud"],
  ["/#hud", "hud", "hud"],
  ["/index.html#", "tray", "tray"],
  ["/index.html#select-record-window", "select-record-window", "select"],
  ["/index.html#prefs&tab=account", "prefs", "prefs"],
  ["/index.html#prompter", "prompter", "prompter"],
  ["/index.html#toolbar", "toolbar", "toolbar"],
  ["/index.html#camera&shape=square", "camera", "camera"],
  ["/index.html#nothing", "tray", "nothing"],
]) {
  // In a plain browser: the preview build when there is one (the program's own page has no answers
  // outside the app), else the fallback page.
  test(`${address} shows ${route}`, async ({ context, server, preview }) => {
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (err) => errors.push(String(err)));
    page.on("console", (msg) => msg.type() === "error" && errors.push(msg.text()));
    await page.goto((preview ?? server).url + address);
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

testRealBuild("the countdown counts 3, 2, 1 and sends countdown_done after about 2.5 s", async ({ context, server }) => {
  const page = await context.newPage();
  await page.addInitScript(FAKE_SHELL);
  // Every digit the page shows, with when it showed it, by the page's own clock: the test may look later
  // than the page draws on a busy machine.
  await page.addInitScript(`
    window.__digits = [];
    new MutationObserver(() => {
      const d = document.querySelector(".cd .cd-digit");
      if (d && window.__digits.at(-1)?.text !== d.textContent)
        window.__digits.push({ text: d.textContent, at: performance.now() });
    }).observe(document, { childList: true, subtree: true, characterData: true });
  `);
  await page.goto(server.url + "/index.html#countdown");
  const digit = page.locator(".cd .cd-digit");
  await digit.waitFor({ state: "attached", timeout: TIMEOUT_MS });
  await page.waitForFunction(() => window.__calls.some(([cmd]) => cmd === "countdown_done"), null, {
    timeout: TIMEOUT_MS,
  });
  const { digits, doneAt } = await page.evaluate(() => ({
    digits: window.__digits,
    doneAt: window.__callTimes[window.__calls.findIndex(([cmd]) => cmd === "countdown_done")],
  }));
  expectEqual(digits[0]?.text, "3", "first digit");
  const waited = doneAt - digits[0].at;
  if (waited < 2_000) throw new Error(`countdown_done came after only ${waited} ms`);
  expectEqual(digits.at(-1)?.text, "1", "last digit");
  expectEqual(await digit.textContent(), "1", "digit shown at the end");
  const calls = await page.evaluate(() => window.__calls.filter(([cmd]) => !cmd.startsWith("plugin:")));
  expectEqual(calls, [["countdown_done", {}]], "commands sent");
  await page.close();
});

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
  // The capture is not in the (empty) list: the view offers only Close.
  const close = page.getByRole("button", { name: "Close" });
  const shellCalls = () => window.__calls.filter(([cmd]) => cmd.startsWith("plugin:"));
  await close.click();
  await page.waitForFunction((n) => window.__calls.filter(([c]) => c.startsWith("plugin:")).length >= n, 1, { timeout: TIMEOUT_MS });
  await close.click();
  await page.waitForFunction((n) => window.__calls.filter(([c]) => c.startsWith("plugin:")).length >= n, 2, { timeout: TIMEOUT_MS });
  const calls = await page.evaluate(shellCalls);
  expectEqual(calls, [["plugin:window|close", { label: null }], ["plugin:window|close", { label: null }]], "shell calls");
  const fetched = server.requests.slice(before).filter((p) => /^\/assets\/window-[\w-]+\.js$/.test(p));
  expectEqual(fetched.length, 1, "window chunk fetches");
  await page.close();
});

// A shell that answers like the app: a snapshot with one capture, a version, and listeners.
const STATE_SHELL = `
  window.__calls = [];
  const state = ${JSON.stringify({
    permission: "granted",
    recording: { active: false, paused: false, elapsed_ms: 0, started_at_ms: null },
    items: [
      {
        id: "c1", kind: "video", path: "/home/u/Videos/Klavora/Team sync.mp4", file_name: "Team sync.mp4",
        created_at_ms: 1760000000000, duration_secs: 134, bytes: 3145728, width: 1920, height: 1080,
        share_url: null, expires_at_ms: null, brand_id: "b1", on_disk: true, thumb: null, title_suggestion: null,
      },
    ],
    options: { microphone: false, system_audio: false },
    trails: false, highlight: false, hide_notifications: false,
    brands: [{ id: "b1", name: "Personal", accent: "#ec008c", is_default: true }],
    record_brand_id: "b1", account: null, signing_in: false, sync: null, site_url: "https://klavora.example",
    settings: { shortcut_record: "Control+Alt+R", shortcut_screenshot: "Control+Alt+S", shortcut_pause: "" },
    uploads: [], upload_status: {}, needs_signin: false, camera_on: false,
    microphone_permission: "granted", camera_permission: "granted", remote: [],
  })};
  window.__KLAVORA__ = {
    invoke(cmd, args) {
      window.__calls.push([cmd, args ?? null]);
      if (cmd === "get_state") return Promise.resolve(JSON.parse(JSON.stringify(state)));
      if (cmd === "plugin:event|listen") return Promise.resolve(7);
      if (cmd === "plugin:app|version") return Promise.resolve("0.5.20");
      if (cmd === "refresh_brands") return Promise.resolve(state.brands);
      return Promise.resolve(null);
    },
    transformCallback() { return 1; },
    unregisterCallback() {},
    convertFileSrc(path, protocol = "asset") { return protocol + "://localhost/" + encodeURIComponent(path); },
  };
`;

testRealBuild("the popover shows its actions and a capture; Record and the row menu call their commands", async ({ context, server }) => {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (err) => errors.push(String(err)));
  await page.addInitScript(STATE_SHELL);
  await page.goto(server.url + "/index.html#popover");
  const record = page.getByRole("button", { name: /^Record/ });
  await record.waitFor({ state: "visible", timeout: TIMEOUT_MS });
  await page.getByRole("button", { name: /^Screenshot/ }).waitFor({ state: "visible", timeout: TIMEOUT_MS });
  await page.locator(".row .rname", { hasText: "Team sync" }).waitFor({ state: "visible", timeout: TIMEOUT_MS });
  await page.locator(".foot .ver", { hasText: "v0.5.20" }).waitFor({ timeout: TIMEOUT_MS });
  expectEqual(await page.evaluate(() => document.documentElement.dataset.view), "popover", "data-view");

  await record.click();
  await page.waitForFunction(() => window.__calls.some(([c]) => c === "start_recording"), null, { timeout: TIMEOUT_MS });
  const sent = await page.evaluate(() => window.__calls.filter(([c]) => !c.startsWith("plugin:") && c !== "track_event"));
  expectEqual(
    sent.filter(([c]) => c === "start_recording"),
    [["start_recording", {}]],
    "record command",
  );
  expectEqual(sent.some(([c]) => c === "begin_screenshot"), false, "no screenshot sent");

  // The row's menu: "More" opens it, "Copy path" closes it, sends the command and says so.
  const row = page.locator(".row", { hasText: "Team sync" });
  await row.hover();
  await row.getByRole("button", { name: "More" }).click();
  const menu = page.locator(".menu.itemmenu");
  await menu.waitFor({ state: "visible", timeout: TIMEOUT_MS });
  await menu.getByRole("menuitem", { name: "Copy path" }).click();
  await page.locator(".toast", { hasText: "Path copied" }).waitFor({ timeout: TIMEOUT_MS });
  expectEqual(await menu.count(), 0, "menu closed");
  const copied = await page.evaluate(() => window.__calls.filter(([c]) => c === "copy_item_path"));
  expectEqual(copied, [["copy_item_path", { id: "c1" }]], "copy path command");
  expectEqual(errors, [], "page errors");
  await page.close();
});

testRealBuild("a control's title shows as the popover's own tooltip after a moment", async ({ context, server }) => {
  const page = await context.newPage();
  await page.addInitScript(STATE_SHELL);
  await page.goto(server.url + "/index.html");
  const gear = page.locator(".gear");
  await gear.waitFor({ state: "visible", timeout: TIMEOUT_MS });
  await gear.hover();
  await page.locator(".tip.on", { hasText: "Settings" }).waitFor({ state: "attached", timeout: TIMEOUT_MS });
  expectEqual(await gear.getAttribute("title"), null, "native title while the tip shows");
  await page.mouse.down();
  await page.mouse.up();
  await page.waitForFunction(() => !document.querySelector(".tip.on"), null, { timeout: TIMEOUT_MS });
  await page.close();
});

testPreview("in the browser preview, menu=last opens the last row's menu above its place", async ({ context, preview }) => {
  const page = await context.newPage();
  await page.setViewportSize({ width: 330, height: 560 });
  await page.goto(preview.url + "/index.html?menu=last&hover=1");
  const menu = page.locator(".menu.itemmenu");
  await menu.waitFor({ state: "visible", timeout: TIMEOUT_MS });
  const box = await menu.boundingBox();
  if (!box || box.y + box.height > 470) throw new Error(`menu not above its button: ${JSON.stringify(box)}`);
  expectEqual(await page.evaluate(() => document.querySelector(".tray")?.classList.contains("force-hover")), true, "hover class");
  await page.close();
});


// The annotator inside the app, on a 640 × 400 screenshot served from another origin with the
// page's origin allowed (as the app's local-file scheme answers), so the canvas must stay exportable.
const SHOT = { width: 640, height: 400, background: [32, 32, 32] };
const PICTURES_ORIGIN = "http://pictures.klavora.test";

/** The screenshot: dark grey, with 1 px black and white stripes in (400..600, 250..350) to pixelate. */
async function shotPng(context) {
  const page = await context.newPage();
  const base64 = await page.evaluate(({ width, height, background }) => {
    const c = document.createElement("canvas");
    c.width = width;
    c.height = height;
    const ctx = c.getContext("2d");
    ctx.fillStyle = `rgb(${background.join(",")})`;
    ctx.fillRect(0, 0, width, height);
    for (let x = 400; x < 600; x++) {
      ctx.fillStyle = x % 2 ? "#fff" : "#000";
      ctx.fillRect(x, 250, 1, 100);
    }
    return c.toDataURL("image/png").split(",")[1];
  }, SHOT);
  await page.close();
  return Buffer.from(base64, "base64");
}

const ANNOTATE_SHELL = (picturesOrigin) => `
  window.__calls = [];
  const item = {
    id: "s1", kind: "image", path: "/home/u/Pictures/Klavora/Shot.png", file_name: "Shot.png",
    created_at_ms: 1760000000000, duration_secs: null, bytes: 5000, width: 640, height: 400,
    share_url: null, expires_at_ms: null, brand_id: null, uploaded_at_ms: null, on_disk: true, thumb: null,
    title_suggestion: null,
  };
  window.__KLAVORA__ = {
    invoke(cmd, args) {
      window.__calls.push([cmd, args ?? null]);
      if (cmd === "get_state") return Promise.resolve({ items: [item] });
      if (cmd === "save_annotation") return Promise.resolve(item);
      if (cmd === "plugin:event|listen") return Promise.resolve(7);
      return Promise.resolve(null);
    },
    transformCallback() { return 1; },
    unregisterCallback() {},
    convertFileSrc(path) { return "${picturesOrigin}/" + encodeURIComponent(path); },
  };
`;

async function openAnnotator(context, server) {
  const png = await shotPng(context);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (err) => errors.push(String(err)));
  await page.setViewportSize({ width: 1100, height: 760 });
  const fetched = [];
  await page.route(`${PICTURES_ORIGIN}/**`, (route) => {
    fetched.push(route.request().url());
    const allowed = route.request().headers()["origin"] === server.url;
    route.fulfill({
      status: 200,
      contentType: "image/png",
      headers: allowed ? { "Access-Control-Allow-Origin": server.url } : {},
      body: png,
    });
  });
  await page.addInitScript(ANNOTATE_SHELL(PICTURES_ORIGIN));
  await page.goto(server.url + "/index.html#annotate&id=s1");
  const canvas = page.locator(".an-canvaswrap canvas");
  await canvas.waitFor({ state: "visible", timeout: TIMEOUT_MS });
  const box = await canvas.boundingBox();
  expectEqual([Math.round(box.width), Math.round(box.height)], [SHOT.width, SHOT.height], "canvas at full size");
  /** Source pixel (x, y) on the screen (the picture is shown at scale 1). */
  const at = (x, y) => [box.x + x, box.y + y];
  const drag = async (x0, y0, x1, y1) => {
    await page.mouse.move(...at(x0, y0));
    await page.mouse.down();
    await page.mouse.move(...at((x0 + x1) / 2, (y0 + y1) / 2), { steps: 3 });
    await page.mouse.move(...at(x1, y1), { steps: 3 });
    await page.mouse.up();
  };
  const calls = (cmd) => page.evaluate((c) => window.__calls.filter(([name]) => name === c), cmd);
  const waitForCall = (cmd) =>
    page.waitForFunction((c) => window.__calls.some(([name]) => name === c), cmd, { timeout: TIMEOUT_MS });
  /** Size of a PNG the page sent, and the RGBA values at the given points. */
  const decode = (bytes, points) =>
    page.evaluate(
      async ({ bytes, points }) => {
        const bitmap = await createImageBitmap(new Blob([new Uint8Array(bytes)], { type: "image/png" }));
        const c = document.createElement("canvas");
        c.width = bitmap.width;
        c.height = bitmap.height;
        const ctx = c.getContext("2d");
        ctx.drawImage(bitmap, 0, 0);
        return {
          size: [bitmap.width, bitmap.height],
          pixels: points.map(([x, y]) => [...ctx.getImageData(x, y, 1, 1).data]),
        };
      },
      { bytes, points },
    );
  return { page, errors, fetched, at, drag, calls, waitForCall, decode };
}

const rgba = (hex) => [parseInt(hex.slice(1, 3), 16), parseInt(hex.slice(3, 5), 16), parseInt(hex.slice(5, 7), 16), 255];
const GREY = [...SHOT.background, 255];

testRealBuild("annotator: a blue rectangle saved with Ctrl+S gives a full-size PNG with blue at its edge, then the window closes", async ({ context, server }) => {
  const { page, errors, fetched, drag, calls, waitForCall, decode } = await openAnnotator(context, server);
  expectEqual(fetched.length, 1, "screenshot fetched");
  await page.getByRole("button", { name: "#5B8CFF" }).click();
  await page.keyboard.press("r");
  await drag(100, 100, 300, 200);
  await page.locator(".an-count", { hasText: "1 object" }).waitFor({ timeout: TIMEOUT_MS });
  await page.keyboard.press("Control+s");
  await waitForCall("plugin:window|close");
  const [[, args]] = await calls("save_annotation");
  expectEqual([args.id, args.asCopy], ["s1", false], "save over the capture");
  // A "M" stroke on a 640 × 400 picture is 4 px, drawn inside the rectangle's box.
  const png = await decode(args.bytes, [[101, 150], [103, 150], [200, 101], [250, 198], [298, 150], [99, 150], [104, 150], [200, 150], [250, 200]]);
  expectEqual(png.size, [SHOT.width, SHOT.height], "PNG size");
  const blue = rgba("#5B8CFF");
  expectEqual(png.pixels, [blue, blue, blue, blue, blue, GREY, GREY, GREY, GREY], "pixels at and beside the rectangle's edge");
  const events = (await calls("track_event")).map(([, a]) => [a.name, a.props]);
  expectEqual(events.filter(([n]) => n === "app_annotation_saved"), [["app_annotation_saved", { as_copy: false, shapes: 1, crop: false, rect: true }]], "saved event");
  expectEqual(errors, [], "page errors");
  await page.close();
});

testRealBuild("annotator: Save as copy and Copy to clipboard send the same PNG; copying keeps the window open", async ({ context, server }) => {
  const { page, errors, drag, calls, waitForCall, decode } = await openAnnotator(context, server);
  await page.keyboard.press("e");
  await drag(50, 50, 250, 150);
  await page.keyboard.press("Control+c");
  await page.locator(".an-note", { hasText: "Copied to the clipboard" }).waitFor({ timeout: TIMEOUT_MS });
  const [[, copied]] = await calls("copy_png_to_clipboard");
  expectEqual((await calls("plugin:window|close")).length, 0, "window still open after copying");
  await page.getByRole("button", { name: /^Save as copy/ }).click();
  await waitForCall("plugin:window|close");
  const [[, saved]] = await calls("save_annotation");
  expectEqual(saved.asCopy, true, "asCopy");
  expectEqual(saved.bytes.length === copied.bytes.length && saved.bytes.every((b, i) => b === copied.bytes[i]), true, "same bytes");
  const png = await decode(copied.bytes, [[150, 52], [150, 100]]);
  expectEqual(png.size, [SHOT.width, SHOT.height], "PNG size");
  expectEqual(png.pixels, [rgba("#EC008C"), GREY], "ellipse top edge and inside");
  expectEqual(errors, [], "page errors");
  await page.close();
});

testRealBuild("annotator: Ctrl+S while typing a text saves the typed words in the picture", async ({ context, server }) => {
  const { page, at, calls, waitForCall, decode } = await openAnnotator(context, server);
  await page.getByRole("button", { name: "#FFFFFF" }).click();
  await page.keyboard.press("t");
  await page.mouse.click(...at(40, 300));
  const field = page.locator(".an-textedit");
  await field.waitFor({ state: "visible", timeout: TIMEOUT_MS });
  await page.keyboard.type("HELLO");
  await page.keyboard.press("Control+s");
  await waitForCall("plugin:window|close");
  const [[, args]] = await calls("save_annotation");
  const points = [];
  for (let y = 300; y < 322; y += 2) for (let x = 40; x < 110; x += 2) points.push([x, y]);
  const png = await decode(args.bytes, points);
  const white = png.pixels.filter(([r, g, b]) => r > 200 && g > 200 && b > 200).length;
  if (white < 10) throw new Error(`the typed text is not in the saved picture (${white} white samples)`);
  await page.close();
});

testRealBuild("annotator: undo and redo across tools; a crop past the edge and a blur export as cut to the picture", async ({ context, server }) => {
  const { page, drag, calls, decode } = await openAnnotator(context, server);
  const count = (text) => page.locator(".an-count", { hasText: text }).waitFor({ timeout: TIMEOUT_MS });
  await page.keyboard.press("a");
  await drag(300, 50, 100, 50);
  await page.keyboard.press("b");
  await drag(400, 250, 600, 350);
  await count("2 objects");
  await page.keyboard.press("Control+z");
  await count("1 object");
  await page.keyboard.press("Control+Shift+z");
  await count("2 objects");
  // From x = 380 to well past the right edge (the pointer is captured outside the canvas).
  await page.keyboard.press("c");
  await drag(380, 240, 720, 360);
  await page.locator(".an-meta", { hasText: "cropped to 340 × 120" }).waitFor({ timeout: TIMEOUT_MS });
  await page.keyboard.press("Control+z");
  await page.locator(".an-meta", { hasText: "cropped to" }).waitFor({ state: "detached", timeout: TIMEOUT_MS });
  await page.keyboard.press("Control+Shift+z");
  await page.getByRole("button", { name: /^Copy to clipboard/ }).click();
  await page.locator(".an-note", { hasText: "Copied to the clipboard" }).waitFor({ timeout: TIMEOUT_MS });
  const [[, args]] = await calls("copy_png_to_clipboard");
  // The crop starts at (380, 240): the blur's first 10 × 10 block, (400, 250), is at (20, 10).
  const block = [];
  for (let y = 10; y < 20; y++) for (let x = 20; x < 30; x++) block.push([x, y]);
  const png = await decode(args.bytes, [...block, [5, 5]]);
  expectEqual(png.size, [260, 120], "exported area, cut at the picture's right edge");
  const first = png.pixels[0];
  expectEqual(png.pixels.slice(0, block.length).every((p) => p.every((v, i) => v === first[i])), true, "one colour across the block");
  if (!(first[0] > 60 && first[0] < 200)) throw new Error(`the stripes are not averaged: ${first}`);
  expectEqual(png.pixels.at(-1), GREY, "outside the blur");
  await page.close();
});

// Texts of the preview's sample data: none may be in the program's own page.
const SAMPLE_TEXTS = ["Walkthrough of the pricing page", "Bug report: export dialog", "Integrated Camera", "Quarterly plan.txt", "sample-shot-1"];

function filesUnder(dir) {
  return readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((e) => e.isFile())
    .map((e) => join(e.parentPath ?? e.path, e.name));
}

testRealBuild("the program's page carries no preview harness and none of its sample texts", async ({ previewDist }) => {
  const found = (folder) =>
    filesUnder(folder).flatMap((file) => {
      const text = readFileSync(file, "latin1");
      return SAMPLE_TEXTS.filter((t) => text.includes(t)).map((t) => [file.slice(folder.length), t]);
    });
  expectEqual(found(dist), [], "sample texts in the program's page");
  expectEqual(filesUnder(dist).filter((f) => /harness|preview/.test(f.slice(dist.length))), [], "preview files");
  // The same check finds every text in the preview build, so it would catch the harness coming back.
  const inPreview = new Set(found(previewDist).map(([, t]) => t));
  expectEqual([...inPreview].sort(), [...SAMPLE_TEXTS].sort(), "sample texts in the preview build");
});

testRealBuild("outside the app the program's own page answers every command with words for the user", async ({ context, server }) => {
  const page = await context.newPage();
  await page.goto(server.url + "/index.html?status=1");
  await page.locator("#root > .tray").waitFor({ state: "attached", timeout: TIMEOUT_MS });
  expectEqual(await page.locator(".tray .row").count(), 0, "sample rows");
  await page.close();
});

async function openPreview(context, preview, address, size = { width: 330, height: 560 }) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (err) => errors.push(String(err)));
  page.on("console", (msg) => msg.type() === "error" && errors.push(msg.text()));
  await page.setViewportSize(size);
  await page.goto(preview.url + address);
  return { page, errors };
}

testPreview("preview #prefs: tabs, a shortcut recorded from Linux modifiers, the keep-days field while typing", async ({ context, preview }) => {
  const { page, errors } = await openPreview(context, preview, "/index.html#prefs&tab=shortcuts");
  const rec = page.locator('[data-shortcut="record"] .keybtn');
  await rec.waitFor({ state: "visible", timeout: TIMEOUT_MS });
  await rec.click();
  await page.locator('[data-shortcut="record"] .keybtn', { hasText: "Press keys…" }).waitFor({ timeout: TIMEOUT_MS });
  await page.keyboard.press("KeyQ"); // no modifier: ignored, still recording
  expectEqual(await rec.textContent(), "Press keys…", "a bare letter records nothing");
  await page.keyboard.press("Control+Shift+KeyK");
  await page.locator('[data-shortcut="record"] .keybtn', { hasText: "Ctrl+Shift+K" }).waitFor({ timeout: TIMEOUT_MS });
  await rec.click();
  await page.keyboard.press("Escape");
  await page.locator('[data-shortcut="record"] .keybtn', { hasText: "Ctrl+Shift+K" }).waitFor({ timeout: TIMEOUT_MS });

  await page.getByRole("tab", { name: "General" }).click();
  await page.getByText("Clean up local copies after they upload").click();
  const days = page.getByLabel("Keep for days");
  await days.waitFor({ state: "visible", timeout: TIMEOUT_MS });
  expectEqual(await days.inputValue(), "7", "ticking writes 7 days");
  await days.fill("");
  await days.pressSequentially("12");
  await page.getByRole("tab", { name: "Account" }).click();
  await page.getByRole("tab", { name: "General" }).click();
  expectEqual(await page.getByLabel("Keep for days").inputValue(), "12", "12 days kept");
  expectEqual(errors, [], "page errors");
  await page.close();
});

testPreview("preview #prefs&tab=account with an account: plan, storage and Sign out", async ({ context, preview }) => {
  const { page, errors } = await openPreview(context, preview, "/index.html?account=1#prefs&tab=account");
  await page.getByText("2.2 GB of 10 GB · 31 captures, 27 live links").waitFor({ timeout: TIMEOUT_MS });
  await page.getByRole("button", { name: "Upgrade to Pro" }).waitFor({ timeout: TIMEOUT_MS });
  await page.getByRole("button", { name: "Sign out" }).click();
  await page.getByText("Not signed in").waitFor({ timeout: TIMEOUT_MS });
  expectEqual(errors, [], "page errors");
  await page.close();
});

testPreview("preview #onboarding: the welcome steps with the shortcuts", async ({ context, preview }) => {
  const { page, errors } = await openPreview(context, preview, "/index.html#onboarding");
  await page.getByText("Welcome to Klavora").waitFor({ timeout: TIMEOUT_MS });
  await page.getByRole("button", { name: "Done" }).waitFor({ timeout: TIMEOUT_MS });
  expectEqual(await page.locator(".onb-step").count(), 4, "four steps");
  expectEqual(errors, [], "page errors");
  await page.close();
});

testPreview("preview ?status=signedout: signed out, the captures wait for a sign-in", async ({ context, preview }) => {
  const { page, errors } = await openPreview(context, preview, "/index.html?status=signedout");
  await page.locator(".pill", { hasText: "Sign in" }).waitFor({ timeout: TIMEOUT_MS });
  expectEqual(await page.locator(".row .ustatus.waiting").count(), 4, "captures waiting to upload");
  expectEqual(errors, [], "page errors");
  await page.close();
});

testPreview("preview ?status=1: an upload with its progress, a sync at 1 of 4 and a failed upload", async ({ context, preview }) => {
  const { page, errors } = await openPreview(context, preview, "/index.html?status=1");
  await page.locator(".pill", { hasText: "Uploading 2 of 4" }).waitFor({ timeout: TIMEOUT_MS });
  const fill = await page.locator(".row .progress > span").first().evaluate((e) => parseFloat(e.style.width));
  if (!(fill > 0 && fill < 100)) throw new Error(`progress bar at ${fill}%`);
  await page.locator(".row .ustatus.failed .retry").first().waitFor({ timeout: TIMEOUT_MS });
  expectEqual(errors, [], "page errors");
  await page.close();
});

testPreview("preview ?perm=denied: the popover asks for the screen permission", async ({ context, preview }) => {
  const { page } = await openPreview(context, preview, "/index.html?perm=denied");
  await page.getByText("Klavora can't capture the screen in this session.").waitFor({ timeout: TIMEOUT_MS });
  await page.close();
});

testPreview("the popover's list scrolls with its own thin, still scrollbar, not the web view's", async ({ context, preview }) => {
  const { page, errors } = await openPreview(context, preview, "/index.html", { width: 330, height: 420 });
  await page.locator(".row").first().waitFor({ timeout: TIMEOUT_MS });
  // Headless Chromium hides every scrollbar, so the page's own rules are read: a scrollbar drawn from
  // them is a still one (no overlay fading in and out after the popover opens).
  const list = await page.evaluate(() => {
    const el = document.querySelector(".tray .list");
    const rules = [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules]);
    const rule = (pseudo) => rules.find((r) => r.selectorText?.split(",").some((s) => s.trim() === `.tray .list${pseudo}`));
    return {
      overflows: el.scrollHeight > el.clientHeight,
      width: rule("::-webkit-scrollbar")?.style.width ?? null,
      thumb: rule("::-webkit-scrollbar-thumb") != null,
      transition: getComputedStyle(el).transitionDuration,
    };
  });
  expectEqual(list, { overflows: true, width: "6px", thumb: true, transition: "0s" }, "the list's scrollbar");
  expectEqual(errors, [], "page errors");
  await page.close();
});

testPreview("preview ?empty=1: an empty list; a recording started and stopped becomes its first capture", async ({ context, preview }) => {
  const { page, errors } = await openPreview(context, preview, "/index.html?empty=1");
  await page.locator(".tray p.empty").waitFor({ timeout: TIMEOUT_MS });
  expectEqual(await page.locator(".row").count(), 0, "rows");
  await page.getByRole("button", { name: /^Record/ }).click();
  await page.locator(".pill.live").waitFor({ timeout: TIMEOUT_MS });
  await page.getByRole("button", { name: /^Stop/ }).click();
  await page.locator(".row .rname", { hasText: /^Recording / }).waitFor({ timeout: TIMEOUT_MS });
  expectEqual(await page.locator(".row").count(), 1, "rows after the recording");
  expectEqual(errors, [], "page errors");
  await page.close();
});

testPreview("preview #hud?hud=progress: the notice card follows an upload at 62 %", async ({ context, preview }) => {
  const { page } = await openPreview(context, preview, "/index.html?hud=progress#hud", { width: 360, height: 120 });
  await page.locator(".hud-title", { hasText: "Uploading" }).waitFor({ timeout: TIMEOUT_MS });
  expectEqual(await page.locator(".hud-bar").getAttribute("aria-valuenow"), "62", "progress");
  // The card sits at the bottom right of the work area, away from the tray: no point aimed at an icon.
  for (const pseudo of ["::before", "::after"]) {
    const content = await page.locator(".hud-card").evaluate((el, p) => getComputedStyle(el, p).content, pseudo);
    expectEqual(content, "none", `card ${pseudo}`);
  }
  await page.close();
});

testPreview("preview: Upload & share runs the simulated upload, which ends with a link", async ({ context, preview }) => {
  const { page, errors } = await openPreview(context, preview, "/index.html?hover=1");
  const row = page.locator(".row", { hasText: "Screenshot 2025-05-02 at 09.58.41" });
  await row.waitFor({ timeout: TIMEOUT_MS });
  expectEqual(await row.getByRole("button", { name: "Copy link" }).count(), 0, "link before");
  await row.getByRole("button", { name: "More" }).click();
  await page.locator(".menu.itemmenu").getByRole("menuitem", { name: /Upload & share/ }).click();
  await row.locator(".progress").waitFor({ timeout: TIMEOUT_MS });
  await row.getByRole("button", { name: "Copy link" }).waitFor({ timeout: TIMEOUT_MS });
  expectEqual(await row.locator(".progress").count(), 0, "progress bar after the upload");
  await row.locator(".expiry").waitFor({ timeout: TIMEOUT_MS });
  expectEqual(errors, [], "page errors");
  await page.close();
});

testPreview("tooltip: from the failed-upload ring onto its \"!\" mark the ring's own tip stays", async ({ context, preview }) => {
  const { page } = await openPreview(context, preview, "/index.html?status=1");
  const ring = page.locator(".row .ustatus.failed").last();
  await ring.waitFor({ timeout: TIMEOUT_MS });
  const svg = await ring.locator("svg").boundingBox();
  await page.mouse.move(svg.x + 1, svg.y + 1);
  const tip = page.locator(".tip.on");
  await tip.waitFor({ timeout: TIMEOUT_MS });
  const first = await tip.textContent();
  if (!first.startsWith("Not uploaded: ")) throw new Error(`tip over the ring: ${first}`);
  const mark = await ring.locator("svg path").first().boundingBox();
  await page.mouse.move(mark.x + mark.width / 2, mark.y + mark.height / 2);
  await page.waitForTimeout(450);
  expectEqual(await page.locator(".tip.on").textContent(), first, "tip over the mark");
  await page.close();
});

testPreview("subtitle: a screenshot row with a retry mark keeps \"1920 × 1080\" on one line", async ({ context, preview }) => {
  const { page } = await openPreview(context, preview, "/index.html?status=1&hover=1");
  const row = page.locator(".row", { has: page.locator(".ustatus.failed .retry") }).filter({ hasText: "×" }).first();
  await row.waitFor({ timeout: TIMEOUT_MS });
  const sub = row.locator(".rsub");
  expectEqual(await sub.textContent(), "1920 × 1080", "subtitle text");
  // One line of 11 px text is well under two font sizes high, whatever the font's line height.
  const [height, fontSize] = await sub.evaluate((e) => [e.getBoundingClientRect().height, parseFloat(getComputedStyle(e).fontSize)]);
  const lines = height < 1.8 * fontSize ? 1 : Math.round(height / (1.2 * fontSize));
  if (lines > 1) throw new Error(`subtitle on ${lines} lines`);
  // Cut with an ellipsis when the row is narrower still.
  const style = await sub.evaluate((e) => [getComputedStyle(e).whiteSpace, getComputedStyle(e).textOverflow]);
  expectEqual(style, ["nowrap", "ellipsis"], "subtitle style");
  await page.close();
});

// A shell for the selection overlay: two windows to pick from, a snapshot, and every call recorded.
const SELECT_SHELL = `
  window.__calls = [];
  window.__KLAVORA__ = {
    invoke(cmd, args) {
      window.__calls.push([cmd, args ?? null]);
      if (cmd === "list_overlay_windows") {
        return Promise.resolve([{ id: 5, title: "Notes", app: "Editor", x: 40, y: 30, width: 300, height: 200 }]);
      }
      if (cmd === "get_state") return Promise.resolve(${JSON.stringify({ camera_on: false, account: null, options: { microphone: false, system_audio: false } })});
      return Promise.resolve(null);
    },
    transformCallback() { return 1; },
    unregisterCallback() {},
    convertFileSrc(path, protocol = "asset") { return protocol + "://localhost/" + encodeURIComponent(path); },
  };
`;

async function openSelect(context, route) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (err) => errors.push(String(err)));
  await page.setViewportSize({ width: 1000, height: 640 });
  await page.addInitScript(SELECT_SHELL);
  await page.goto(`${context.__url}/index.html#${route}`);
  await page.locator(".selveil").waitFor({ state: "visible", timeout: TIMEOUT_MS });
  await page.waitForFunction(() => window.__calls.some(([c]) => c === "list_overlay_windows"), null, { timeout: TIMEOUT_MS });
  return { page, errors, sent: (name) => page.evaluate((n) => window.__calls.filter(([c]) => c === n), name) };
}

testPreview("in the browser preview, ?update=9.9.9 shows the update row at once and Restart to update starts the install", async ({ context, preview }) => {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (err) => errors.push(String(err)));
  await page.goto(preview.url + "/?update=9.9.9");
  const row = page.locator(".tray .update-row");
  await row.waitFor({ state: "visible", timeout: TIMEOUT_MS });
  expectEqual(await row.textContent(), "Klavora 9.9.9 is ready · Restart to update", "row text");
  expectEqual(await row.getAttribute("title"), "Downloads the new version and restarts Klavora", "row title");
  await row.click();
  await page.locator(".tray .update-row", { hasText: "Updating to 9.9.9…" }).waitFor({ timeout: TIMEOUT_MS });
  expectEqual(await row.isDisabled(), true, "row disabled while installing");
  expectEqual(errors, [], "page errors");
  await page.close();
});

testRealBuild("inside the app, the update row installs the version the updater found and restarts", async ({ context, server }) => {
  const page = await context.newPage();
  await page.addInitScript(STATE_SHELL);
  await page.addInitScript(`
    const answer = window.__KLAVORA__.invoke;
    let rid = 40;
    window.__KLAVORA__.invoke = (cmd, args) => {
      if (cmd === "plugin:updater|check") {
        window.__calls.push([cmd, args ?? null]);
        return Promise.resolve({ rid: ++rid, currentVersion: "0.5.20", version: "0.6.0", date: null, body: "Faster uploads" });
      }
      return answer(cmd, args);
    };
  `);
  await page.goto(server.url + "/index.html");
  const row = page.locator(".tray .update-row", { hasText: "Klavora 0.6.0 is ready · Restart to update" });
  await row.waitFor({ state: "visible", timeout: TIMEOUT_MS });
  await row.click();
  await page.waitForFunction(() => window.__calls.some(([c]) => c === "plugin:process|restart"), null, { timeout: TIMEOUT_MS });
  const calls = await page.evaluate(() =>
    window.__calls.filter(([c]) => c.startsWith("plugin:updater") || c.startsWith("plugin:process") || c.startsWith("plugin:resources")),
  );
  expectEqual(
    calls,
    [
      ["plugin:updater|check", null],
      ["plugin:updater|check", null],
      ["plugin:resources|close", { rid: 41 }],
      ["plugin:updater|download_and_install", { rid: 42 }],
      ["plugin:process|restart", null],
    ],
    "updater calls",
  );
  const events = await page.evaluate(() => window.__calls.filter(([c]) => c === "track_event").map(([, a]) => a.name));
  expectEqual(
    events.filter((n) => n.startsWith("app_update")),
    ["app_update_install_started", "app_update_installed"],
    "analytics",
  );
  await page.close();
});

testRealBuild("recording an area: drag it out, press Record, the backend gets the area", async ({ context, server }) => {
  context.__url = server.url;
  const { page, errors, sent } = await openSelect(context, "select-record");
  await page.locator(".selprompt", { hasText: "Click to record the whole screen" }).waitFor({ timeout: TIMEOUT_MS });
  await page.mouse.move(100, 120);
  await page.mouse.down();
  await page.mouse.move(300, 200, { steps: 4 });
  await page.mouse.move(500, 420, { steps: 4 });
  await page.mouse.up();
  const rect = await page.locator(".selrect").boundingBox();
  if (!rect || Math.round(rect.width) !== 400 || Math.round(rect.height) !== 300) {
    throw new Error(`area drawn: ${JSON.stringify(rect)}`);
  }
  expectEqual(await sent("finish_selection_record"), [], "nothing recorded before Record");
  await page.getByRole("button", { name: /Record/ }).click();
  await page.waitForFunction(() => window.__calls.some(([c]) => c === "finish_selection_record"), null, { timeout: TIMEOUT_MS });
  expectEqual(
    await sent("finish_selection_record"),
    [["finish_selection_record", { region: { x: 100, y: 120, width: 400, height: 300 }, label: null }]],
    "record command",
  );
  expectEqual(await sent("cancel_selection"), [], "no cancel");
  expectEqual(errors, [], "page errors");
  await page.close();
});

testRealBuild("Escape in the overlay cancels the selection", async ({ context, server }) => {
  context.__url = server.url;
  const { page, sent } = await openSelect(context, "select-record");
  await page.mouse.click(300, 300);
  await page.locator(".selrect.full").waitFor({ timeout: TIMEOUT_MS });
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => window.__calls.some(([c]) => c === "cancel_selection"), null, { timeout: TIMEOUT_MS });
  expectEqual(await sent("cancel_selection"), [["cancel_selection", {}]], "cancel command");
  expectEqual(await sent("finish_selection_record"), [], "nothing recorded");
  await page.close();
});

testRealBuild("a screenshot of a window picked with Ctrl held, labelled with its app and title", async ({ context, server }) => {
  context.__url = server.url;
  const { page, sent } = await openSelect(context, "select");
  await page.keyboard.down("Control");
  await page.mouse.move(200, 100);
  await page.locator(".winhl .winlabel", { hasText: "Editor · Notes" }).waitFor({ timeout: TIMEOUT_MS });
  await page.mouse.down();
  await page.mouse.up();
  await page.keyboard.up("Control");
  await page.waitForFunction(() => window.__calls.some(([c]) => c === "finish_selection"), null, { timeout: TIMEOUT_MS });
  expectEqual(
    await sent("finish_selection"),
    [["finish_selection", { region: { x: 40, y: 30, width: 300, height: 200 }, label: "Editor - Notes" }]],
    "screenshot command",
  );
  await page.close();
});

// A shell that records every call, answers from `window.__answers` (a value, or a function of the
// arguments; "never" leaves the call pending) and delivers events through `window.__emit`.
const EVENT_SHELL = `
  window.__calls = [];
  window.__answers = window.__answers || {};
  const callbacks = new Map();
  const listeners = [];
  let next = 1;
  window.__emit = (event, payload) => {
    for (const l of listeners) if (l.event === event) callbacks.get(l.handler)?.({ event, id: l.id, payload });
  };
  window.__KLAVORA__ = {
    invoke(cmd, args) {
      window.__calls.push([cmd, args ?? null]);
      if (cmd === "plugin:event|listen") {
        const id = next++;
        listeners.push({ id, event: args.event, handler: args.handler });
        return Promise.resolve(id);
      }
      const a = window.__answers[cmd];
      if (a === "never") return new Promise(() => {});
      try {
        return Promise.resolve(typeof a === "function" ? a(args) : a ?? null);
      } catch (err) {
        return Promise.reject(err);
      }
    },
    transformCallback(fn) { const id = next++; callbacks.set(id, fn); return id; },
    unregisterCallback(id) { callbacks.delete(id); },
    convertFileSrc(path, protocol = "asset") { return protocol + "://localhost/" + encodeURIComponent(path); },
  };
`;

const SNAPSHOT = {
  permission: "granted",
  recording: { active: false, paused: false, elapsed_ms: 0, started_at_ms: null },
  items: [],
  options: { microphone: false, system_audio: false },
  trails: true, highlight: false, hide_notifications: true,
  brands: [{ id: "b1", name: "Personal", accent: "#ec008c", is_default: true }, { id: "b2", name: "Work", accent: "#0070f3", is_default: false }],
  record_brand_id: "b1", account: null, signing_in: false, sync: null, site_url: "https://klavora.example",
  settings: { client_token: "" }, uploads: [], upload_status: {}, needs_signin: false, camera_on: false,
  microphone_permission: "denied", camera_permission: "granted", remote: [],
};

async function openWithShell(context, url, answers, size) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (err) => errors.push(String(err)));
  if (size) await page.setViewportSize(size);
  await page.addInitScript(`window.__answers = ${answers};`);
  await page.addInitScript(EVENT_SHELL);
  await page.goto(url);
  const sent = (name) => page.evaluate((n) => window.__calls.filter(([c]) => c === n), name);
  return { page, errors, sent };
}

// The keep-days field commits only when editing ends: a smaller number makes the backend move shared
// copies to the Trash at once, so going from 30 to 14 must never send the 1 on the way.
testRealBuild("the keep-days field sends only the finished number: Enter, leaving the field, a pause in typing", async ({ context, server }) => {
  const settings = {
    service_url: "https://klavora.example", client_token: "", microphone_device_id: null, camera_device_id: null,
    camera_size: 180, camera_pos: null, camera_shape: "circle", onboarded: true, movies_dir: null, pictures_dir: null,
    keep_local_days: 30, launch_at_login: false, auto_update: true, share_usage: false, screenshot_points: false,
    annotate_after_shot: false, sounds: true, show_countdown: true, auto_upload: true, open_after_upload: false,
    upload_progress: true, notify_views: true, fps: 30, quality: "standard",
    shortcut_record: "Control+Alt+R", shortcut_screenshot: "Control+Alt+S", shortcut_pause: "",
  };
  const snapshot = { items: [], account: null, brands: [], options: { microphone: false, system_audio: false }, settings };
  const { page, errors, sent } = await openWithShell(
    context,
    server.url + "/index.html#prefs&tab=general",
    `{ get_state: ${JSON.stringify(snapshot)} }`,
  );
  const days = page.getByLabel("Keep for days");
  await days.waitFor({ state: "visible", timeout: TIMEOUT_MS });
  expectEqual(await days.inputValue(), "30", "the stored number shows");
  const written = async () => (await sent("set_settings")).map(([, a]) => a.settings.keep_local_days);

  // 30 → 14, typed digit by digit, then Enter.
  await days.click();
  await page.keyboard.press("Control+A");
  await page.keyboard.type("14");
  expectEqual(await days.inputValue(), "14", "what is typed shows");
  expectEqual(await written(), [], "nothing is sent while typing");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => window.__calls.some(([c]) => c === "set_settings"), null, { timeout: TIMEOUT_MS });
  expectEqual(await written(), [14], "Enter sends the number typed, once");

  // Leaving the field ends the editing too.
  await page.keyboard.press("Control+A");
  await page.keyboard.type("21");
  expectEqual(await written(), [14], "nothing more while typing");
  await page.getByText("Clean up local copies after they upload").hover();
  await days.blur();
  await page.waitForFunction(() => window.__calls.filter(([c]) => c === "set_settings").length === 2, null, { timeout: TIMEOUT_MS });
  expectEqual(await written(), [14, 21], "leaving the field sends 21");

  // A pause in typing, with the field still focused.
  await days.focus();
  await page.keyboard.press("Control+A");
  await page.keyboard.type("9");
  await page.waitForFunction(() => window.__calls.filter(([c]) => c === "set_settings").length === 3, null, { timeout: TIMEOUT_MS });
  expectEqual(await written(), [14, 21, 9], "the pause sends 9");
  expectEqual(await days.evaluate((e) => e === document.activeElement), true, "the field keeps the focus");
  expectEqual(errors, [], "page errors");
  await page.close();
});

testRealBuild("the toolbar: the clock runs on from the snapshot and stands still paused; the pill drags the window, its buttons do not", async ({ context, server }) => {
  const recording = { ...SNAPSHOT, recording: { active: true, paused: false, elapsed_ms: 83_000, started_at_ms: 1 } };
  const { page, errors, sent } = await openWithShell(
    context,
    server.url + "/index.html#toolbar",
    `{ get_state: ${JSON.stringify(recording)} }`,
    { width: 600, height: 56 },
  );
  const time = page.locator(".pill .t");
  await time.waitFor({ state: "visible", timeout: TIMEOUT_MS });
  const first = await time.textContent();
  if (!/^01:2[3-5]$/.test(first)) throw new Error(`clock at the start: ${first}`);
  // It runs on: the next reading is a later second (whichever, on a slow machine).
  await page.waitForFunction((t) => document.querySelector(".pill .t")?.textContent !== t, first, { timeout: TIMEOUT_MS });
  const next = await time.textContent();
  if (!(next > first)) throw new Error(`clock after ${first}: ${next}`);
  expectEqual(await page.locator(".pill .tbtn").evaluateAll((b) => b.map((e) => e.textContent)), ["Pause", "Stop", "Restart", "mic", "audio"], "buttons");

  // The dot blinks with the clock (dimmed in odd seconds, lit in even ones) and the pill keeps its box.
  const look = () =>
    page.evaluate(() => {
      const r = document.querySelector(".pill").getBoundingClientRect();
      return { t: document.querySelector(".pill .t").textContent, dot: document.querySelector(".pill .recdot").className, box: [r.x, r.y, r.width, r.height] };
    });
  const before = await look();
  await page.waitForFunction((t) => document.querySelector(".pill .t")?.textContent !== t, before.t, { timeout: TIMEOUT_MS });
  const after = await look();
  for (const { t, dot } of [before, after])
    expectEqual(dot, Number(t.slice(-2)) % 2 === 1 ? "recdot recdot-dim" : "recdot", `the dot at ${t}`);
  expectEqual(after.box, before.box, "the pill's box through a blink");

  // A press on the pill itself hands the drag to the shell; a button keeps its press.
  const dot = await page.locator(".pill .recdot").boundingBox();
  await page.mouse.move(dot.x + dot.width / 2, dot.y + dot.height / 2);
  await page.mouse.down();
  await page.mouse.up();
  await page.getByRole("button", { name: "Pause" }).click();
  await page.waitForFunction(() => window.__calls.some(([c]) => c === "pause_recording"), null, { timeout: TIMEOUT_MS });
  expectEqual((await sent("plugin:window|start_dragging")).length, 1, "drags started");

  // The backend's broadcast says paused: the time stops at what it says, the button reads Resume.
  await page.evaluate((s) => window.__emit("state", s), { ...recording, recording: { ...recording.recording, paused: true, elapsed_ms: 90_000 } });
  await page.locator(".pill.paused").waitFor({ timeout: TIMEOUT_MS });
  await page.waitForTimeout(1_200);
  expectEqual(await time.textContent(), "01:30", "paused clock");
  await page.getByRole("button", { name: "Resume" }).waitFor({ timeout: TIMEOUT_MS });
  expectEqual(errors, [], "page errors");
  await page.close();
});

testRealBuild("the toolbar: a stop in flight disables every button; a refusal shows and gives them back", async ({ context, server }) => {
  const recording = { ...SNAPSHOT, recording: { active: true, paused: false, elapsed_ms: 1_000, started_at_ms: 1 } };
  const { page, sent } = await openWithShell(
    context,
    server.url + "/index.html#toolbar",
    `{ get_state: ${JSON.stringify(recording)}, stop_recording: "never", restart_recording: () => { throw "not recording"; } }`,
    { width: 600, height: 56 },
  );
  await page.getByRole("button", { name: "Restart" }).click();
  await page.locator(".tb-toast", { hasText: "not recording" }).waitFor({ timeout: TIMEOUT_MS });
  expectEqual(await page.locator(".pill button:disabled").count(), 0, "buttons back after the refusal");
  await page.getByRole("button", { name: "Stop" }).click();
  await page.waitForFunction(() => document.querySelectorAll(".pill button:disabled").length === 5, null, { timeout: TIMEOUT_MS });
  await page.getByRole("button", { name: "mic" }).click({ force: true });
  expectEqual((await sent("set_record_option")).length, 0, "nothing sent while busy");
  await page.close();
});

testRealBuild("the record setup bar, with the Linux wording: a preset at a device pixel ratio of 2, the denied microphone, a refused camera, Record", async ({ context, server }) => {
  const denied = { permission: "denied", devices: [{ id: "alsa.usb", name: "USB Headset", is_default: true }], selected: null };
  const { page, errors, sent } = await openWithShell(
    context,
    server.url + "/index.html#select-record",
    `{ get_state: ${JSON.stringify(SNAPSHOT)}, list_overlay_windows: [], list_input_devices: ${JSON.stringify(denied)},
       set_camera: () => { throw "That is not available in this version of Klavora yet."; }, finish_selection_record: "never" }`,
  );
  const cdp = await context.newCDPSession(page);
  await cdp.send("Emulation.setDeviceMetricsOverride", { width: 1000, height: 600, deviceScaleFactor: 2, mobile: false });
  expectEqual(await page.evaluate(() => [window.devicePixelRatio, innerWidth, innerHeight]), [2, 1000, 600], "emulated screen");
  await page.locator(".selprompt", { hasText: "Hold Ctrl to pick a window" }).waitFor({ timeout: TIMEOUT_MS });

  await page.mouse.move(400, 250);
  await page.mouse.down();
  await page.mouse.move(600, 350, { steps: 4 });
  await page.mouse.up();
  const dims = page.locator(".setup .su-dims");
  expectEqual(await dims.textContent(), "400 × 200", "size in device pixels");
  await page.locator(".su-note", { hasText: "Create a free account to share them as links." }).waitFor({ timeout: TIMEOUT_MS });

  await page.locator(".setup .su-preset").selectOption("1920 × 1080");
  expectEqual(await dims.textContent(), "1920 × 1080", "size after the preset");
  const rect = await page.locator(".selrect").boundingBox();
  expectEqual([rect.x, rect.y, rect.width, rect.height].map(Math.round), [20, 30, 960, 540], "preset area (CSS pixels)");
  // Under the area there is no room: the 720 px bar sits over it, centred on it.
  const bar = await page.locator(".setup").boundingBox();
  expectEqual([Math.round(bar.x), Math.round(bar.y)], [140, 8], "bar placement");

  await page.getByRole("button", { name: "Choose which microphone" }).click();
  const menu = page.locator(".su-menu[data-kind=microphone]");
  await menu.waitFor({ timeout: TIMEOUT_MS });
  expectEqual(
    await menu.textContent(),
    "Microphone access is off for Klavora. Check that the sound server (PulseAudio or PipeWire) is running and that a microphone shows in Settings, Sound.",
    "denied text",
  );
  await dims.click();
  await menu.waitFor({ state: "detached", timeout: TIMEOUT_MS });

  await page.getByRole("button", { name: "Camera bubble" }).click();
  await page.locator(".seltoast", { hasText: "That is not available in this version of Klavora yet." }).waitFor({ timeout: TIMEOUT_MS });
  expectEqual(await page.getByRole("button", { name: "Camera bubble" }).getAttribute("aria-pressed"), "false", "camera switch back off");
  expectEqual(await page.getByRole("button", { name: "Hide notifications" }).count(), 0, "no notifications switch");

  await page.getByRole("button", { name: /Record/ }).click();
  await page.waitForFunction(() => window.__calls.some(([c]) => c === "finish_selection_record"), null, { timeout: TIMEOUT_MS });
  expectEqual(await sent("finish_selection_record"), [["finish_selection_record", { region: { x: 20, y: 30, width: 960, height: 540 }, label: null }]], "record command");
  expectEqual(await page.getByRole("button", { name: /Record/ }).isDisabled(), true, "Record disabled while starting");
  expectEqual(await sent("cancel_selection"), [], "no cancel");
  expectEqual(errors, [], "page errors");
  await cdp.detach();
  await page.close();
});

// A shell for the teleprompter: a script, no recording, every call recorded.
const PROMPTER_SHELL = `
  window.__calls = [];
  window.__KLAVORA__ = {
    invoke(cmd, args) {
      window.__calls.push([cmd, args ?? null]);
      if (cmd === "get_prompter") {
        return Promise.resolve({ script: Array.from({ length: 200 }, (_, i) => "Line " + (i + 1)).join("\\n"),
                                 speed: 4, size: 34, autoplay: true, frame: null });
      }
      if (cmd === "get_state") return Promise.resolve({ recording: { active: false, paused: false, elapsed_ms: 0, started_at_ms: null } });
      return Promise.resolve(null);
    },
    transformCallback() { return 1; },
    unregisterCallback() {},
    convertFileSrc(path, protocol = "asset") { return protocol + "://localhost/" + encodeURIComponent(path); },
  };
`;

testRealBuild("the teleprompter scrolls 46 px a second at speed 4 and size 34, and saves a script edit after 400 ms", async ({ context, server }) => {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (err) => errors.push(String(err)));
  await page.setViewportSize({ width: 640, height: 260 });
  await page.clock.install({ time: 0 });
  await page.addInitScript(PROMPTER_SHELL);
  await page.goto(server.url + "/index.html#prompter");
  const scroll = page.locator(".pr-scroll");
  await scroll.waitFor({ state: "attached", timeout: TIMEOUT_MS });
  expectEqual(await page.locator(".pr-play").getAttribute("title"), "Play (Ctrl+Alt+Shift+Space)", "play title");
  await page.clock.pauseAt(600_000); // from here time moves only when the test says so

  // Space plays; 10 s of frames scroll 460 px (the clock is Playwright's, not the wall's). Where the key
  // lands on the 16 ms frame grid decides whether the last frame falls inside the 10 s: one frame is
  // 0.74 px, so the whole pixels scrolled are 459 or 460.
  await page.keyboard.press("Space");
  await page.clock.runFor(10_000);
  const scrolled = await scroll.evaluate((e) => Math.round(e.scrollTop));
  expectEqual([459, 460].includes(scrolled), true, `pixels scrolled in 10 s (${scrolled})`);
  expectEqual(await page.locator(".pr-play").textContent(), "❚❚", "pause symbol while playing");
  await page.keyboard.press("Space");
  await page.clock.runFor(2_000);
  expectEqual(await scroll.evaluate((e) => Math.round(e.scrollTop)), scrolled, "stopped");

  // Edit mode: typing saves once, 400 ms after the last key.
  await page.getByRole("tab", { name: "Script" }).click();
  const area = page.locator(".pr-edit textarea");
  await area.focus();
  await page.keyboard.press("Control+End");
  await page.keyboard.type("abc", { delay: 50 });
  await page.clock.runFor(399);
  const saves = () => page.evaluate(() => window.__calls.filter(([c]) => c === "save_prompter"));
  expectEqual((await saves()).length, 0, "nothing saved before 400 ms");
  await page.clock.runFor(1);
  const sent = await saves();
  expectEqual(sent.length, 1, "one save");
  expectEqual(sent[0][1].script.endsWith("Line 200abc"), true, "whole script saved");
  expectEqual([sent[0][1].speed, sent[0][1].size, sent[0][1].autoplay], [null, null, null], "other fields unchanged");
  const plays = await page.evaluate(() => window.__calls.filter(([c]) => c === "track_event").map(([, a]) => a));
  expectEqual(plays, [
    { name: "app_prompter_play", props: { on: true, via: "key" } },
    { name: "app_prompter_play", props: { on: false, via: "key" } },
  ], "play events");
  expectEqual(errors, [], "page errors");
  await page.close();
});

// The camera bubble in a window of its own size, with Chromium's made-up camera.
async function openBubble(context, server, hash, size = { width: 180, height: 180 }) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (err) => errors.push(String(err)));
  await page.setViewportSize(size);
  await page.addInitScript(FAKE_SHELL);
  await page.goto(server.url + "/index.html#camera" + hash);
  await page.bringToFront();
  await page.locator(".bubble").waitFor({ state: "attached", timeout: TIMEOUT_MS });
  return { page, errors };
}

const bubbleCalls = (page) =>
  page.evaluate(() => window.__calls.filter(([cmd]) => !cmd.startsWith("plugin:")));

testRealBuild("the camera bubble: shape=square starts a circle showing the camera, playing", async ({ context, server }) => {
  const { page, errors } = await openBubble(context, server, "&shape=square");
  expectEqual(await page.locator(".bubble").getAttribute("class"), "bubble circle", "round bubble");
  await page.waitForFunction(
    () => {
      const v = document.querySelector(".bubble video");
      return v && !v.paused && v.readyState >= 2 && v.videoWidth > 0;
    },
    null,
    { timeout: TIMEOUT_MS },
  );
  const radius = await page.evaluate(() => getComputedStyle(document.querySelector(".bubble")).borderTopLeftRadius);
  expectEqual(radius, "50%", "circle corners");
  // Only video was asked for.
  const audio = await page.evaluate(() => document.querySelector(".bubble video").srcObject.getAudioTracks().length);
  expectEqual(audio, 0, "no audio track");
  expectEqual(errors, [], "page errors");
  await page.close();
});

for (const [dx, size, word] of [
  [1000, 480, "large"],
  [-100, 96, "small"],
]) {
  testRealBuild(`the camera bubble's grip dragged ${dx} px from 180 ends at ${size}, "${word}"`, async ({ context, server }) => {
    const { page, errors } = await openBubble(context, server, "&shape=circle");
    await page.mouse.move(90, 90);
    const grip = page.locator(".bubble-grip");
    await grip.waitFor({ state: "visible", timeout: TIMEOUT_MS });
    const box = await grip.boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++) {
      await page.mouse.move(x + (dx * i) / 10, y);
    }
    await page.mouse.up();
    const calls = await bubbleCalls(page);
    const resizes = calls.filter(([cmd]) => cmd === "resize_camera").map(([, a]) => a.size);
    // At most one per animation frame during the drag, and the last at the end.
    if (resizes.length < 1 || resizes.length > 11) throw new Error(`resize_camera sent ${resizes.length} times`);
    expectEqual(resizes.at(-1), size, "last size");
    expectEqual(calls.at(-1), ["track_event", { name: "app_camera_resized", props: { size: word } }], "analytics");
    expectEqual(errors, [], "page errors");
    await page.close();
  });
}

testRealBuild("the camera bubble names a 'label:' camera that is not attached", async ({ context, server }) => {
  const { page, errors } = await openBubble(context, server, "&shape=rounded&device=label%3AStudio%20Cam");
  const err = page.locator(".bubble-err");
  await err.waitFor({ state: "attached", timeout: TIMEOUT_MS });
  expectEqual(await err.textContent(), "Studio Cam is not connected", "error text");
  expectEqual(await page.locator(".bubble video").count(), 0, "no picture");
  // The bar still works: a shape change and the close button reach the backend.
  await page.mouse.move(90, 90);
  await page.getByRole("button", { name: "Portrait" }).click();
  await page.getByRole("button", { name: "Turn the camera off" }).click();
  expectEqual(await bubbleCalls(page), [
    ["set_camera_shape", { shape: "portrait" }],
    ["set_camera", { on: false }],
  ], "commands");
  expectEqual(errors, [], "page errors");
  await page.close();
});

testRealBuild("the theme follows the system's dark appearance", async ({ context, server }) => {
  const page = await context.newPage();
  await page.emulateMedia({ colorScheme: "dark" });
  await page.goto(server.url + "/index.html");
  await shownRoute(page);
  const panel = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--panel").trim());
  expectEqual(panel, "#202327", "dark panel colour");
  await page.close();
});

const profile = await mkdtemp(join(tmpdir(), "klavora-e2e-"));
const server = await serveFolder(dist);
// The preview build: the same sources with the browser-preview harness, built into a temporary folder.
let previewDist = null;
let preview = null;
if (realBuild) {
  previewDist = await mkdtemp(join(tmpdir(), "klavora-e2e-preview-"));
  const { build } = await import("vite");
  await build({ root: webDir, mode: "preview", logLevel: "warn", build: { outDir: previewDist, emptyOutDir: true } });
  preview = await serveFolder(previewDist);
}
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
      // Chromium's made-up camera, granted without asking, for the camera bubble.
      "--use-fake-device-for-media-stream",
      "--use-fake-ui-for-media-stream",
    ],
    timeout: 60_000,
  });
  for (const { name, fn } of cases) {
    try {
      await fn({ context, server, preview, previewDist });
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
  await preview?.close();
  await rm(profile, { recursive: true, force: true });
  if (previewDist) await rm(previewDist, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
