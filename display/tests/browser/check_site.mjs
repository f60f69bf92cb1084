// Drives Debian's Chromium (headless, software GL) through an event-display site and prints
// what the page showed as one JSON object on standard output.
//
//   node check_site.mjs URL [--screenshot FILE [--view-event]] [--colour RRGGBB]... [--walk]
//                           [--pick TYPE COLLECTION INDEX]
//
// The report: "errors" (console errors, page errors, failed or non-local requests) and
// "snapshots" (state, event count, event key, per-collection counts and the event display's
// own menu folders and controls, after loading and after each step); with --screenshot the
// first snapshot has "pixels": per colour, how many screenshot pixels are close to it. --walk
// steps with the right arrow key, the next button, the list (last event) and the previous
// button; without it only the right arrow key is used. --view-event turns the camera to the
// event (the page's Event button) before the screenshot. --pick clicks on that object of the
// first event and reports the page's "picked" panel as "picked".
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';

const args = process.argv.slice(2);
const url = args.shift();
let screenshot = null;
const colours = [];
let walk = false;
let viewEvent = false;
let pickWhat = null;
while (args.length) {
  const arg = args.shift();
  if (arg === '--screenshot') screenshot = args.shift();
  else if (arg === '--colour') colours.push(args.shift());
  else if (arg === '--walk') walk = true;
  else if (arg === '--view-event') viewEvent = true;
  else if (arg === '--pick') pickWhat = [args.shift(), args.shift(), Number(args.shift())];
  else throw new Error(`unknown argument ${arg}`);
}
if (!url) throw new Error('usage: check_site.mjs URL [--screenshot FILE] [--colour RRGGBB]... [--walk]');

function chromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch {
      // try the next name
    }
  }
  throw new Error('chromium not found: install Debian\'s chromium package (./setup does)');
}

const profile = mkdtempSync(join(tmpdir(), 'tavo-chromium-'));
const origin = new URL(url).origin;
const errors = [];
const snapshots = [];
let browser;
try {
  const flags = ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-background-networking',
                 '--disable-component-update', '--disable-sync', '--no-first-run'];
  if (process.getuid?.() === 0) flags.push('--no-sandbox');
  browser = await puppeteer.launch({
    executablePath: chromium(), headless: true, userDataDir: profile, args: flags,
    defaultViewport: { width: 1280, height: 800 },
  });
  const page = await browser.newPage();
  page.on('console', (m) => { if (m.type() === 'error') errors.push(`console: ${m.text()}`); });
  page.on('pageerror', (e) => errors.push(`page: ${e.message}`));
  page.on('requestfailed', (r) => errors.push(`request failed: ${r.url()} ${r.failure()?.errorText ?? ''}`));
  page.on('response', (r) => { if (r.status() >= 400) errors.push(`HTTP ${r.status()}: ${r.url()}`); });
  page.on('request', (r) => {
    const u = r.url();
    if (!u.startsWith(origin) && !u.startsWith('data:') && !u.startsWith('blob:')) errors.push(`non-local request: ${u}`);
  });

  const snapshot = (label) => page.evaluate((label) => ({
    label,
    state: document.body.dataset.state,
    status: document.getElementById('status')?.textContent ?? '',
    eventCount: Number(document.body.dataset.eventCount ?? NaN),
    eventKey: document.body.dataset.eventKey ?? null,
    title: document.getElementById('event-title')?.textContent ?? '',
    counts: Object.fromEntries([...document.querySelectorAll('#collection-counts tr')].map(
        (r) => [r.dataset.collection, { type: r.dataset.type, count: Number(r.dataset.count) }])),
    skipped: document.getElementById('skipped')?.textContent ?? '',
    // The event display's own menu: its folders and its controls.
    menu: {
      folders: [...document.querySelectorAll('.dg li.title')].map((e) => e.textContent),
      controls: [...new Set([...document.querySelectorAll('.dg .property-name')].map((e) => e.textContent))],
    },
  }), label);
  const settled = (previousKey) => page.waitForFunction(
      (previousKey) => document.body.dataset.state === 'error' ||
          (document.body.dataset.state === 'ready' && document.body.dataset.eventKey !== previousKey),
      { timeout: 60000 }, previousKey).catch(() => errors.push('timed out waiting for the page'));

  await page.goto(url, { waitUntil: 'load', timeout: 60000 });
  await page.waitForFunction(() => document.body.dataset.state !== 'loading', { timeout: 60000 })
      .catch(() => errors.push('timed out waiting for the page to load'));
  snapshots.push(await snapshot('loaded'));

  if (screenshot) {
    if (viewEvent) {
      await page.click('#view-event');
      await new Promise((r) => setTimeout(r, 1500));  // the camera moves for 0.6 s
    }
    // Let the renderer draw a few frames before the picture.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await new Promise((r) => setTimeout(r, 500));
    const png = await page.screenshot({ type: 'png' });
    writeFileSync(screenshot, png);
    // Count the pixels near each colour with the browser's own PNG decoder.
    const pixels = await page.evaluate(async (data, colours) => {
      const image = new Image();
      image.src = `data:image/png;base64,${data}`;
      await image.decode();
      const canvas = new OffscreenCanvas(image.width, image.height);
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0);
      const rgba = context.getImageData(0, 0, image.width, image.height).data;
      const result = {};
      for (const hex of colours) {
        const want = [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));
        let n = 0;
        for (let i = 0; i < rgba.length; i += 4) {
          // Shading darkens a colour: accept the same hue at 45 % brightness or more.
          const max = Math.max(rgba[i], rgba[i + 1], rgba[i + 2]);
          if (max < 0.45 * 255) continue;
          const scale = 255 / max;
          if (want.every((w, c) => Math.abs(rgba[i + c] * scale - w) <= 40)) ++n;
        }
        result[hex] = n;
      }
      return result;
    }, Buffer.from(png).toString('base64'), colours);
    snapshots[0].pixels = pixels;
  }

  if (pickWhat) {
    const at = await page.evaluate((w) => window.tavoViewer?.screenPosition(...w) ?? null, pickWhat);
    if (!at) {
      errors.push(`driver: no ${pickWhat.join(' ')} on the screen`);
    } else {
      await page.mouse.click(at[0], at[1]);
      snapshots[0].picked = await page.evaluate(() => {
        const panel = document.getElementById('selection');
        return panel.hidden ? null : {
          type: panel.dataset.type, collection: panel.dataset.collection,
          values: Object.fromEntries([...panel.querySelectorAll('tr')].map(
              (r) => [r.querySelector('.name').textContent, r.querySelector('.value').textContent])),
        };
      });
    }
  }

  const act = async (label, action) => {
    const before = await page.evaluate(() => document.body.dataset.eventKey);
    await action();
    await settled(before);
    snapshots.push(await snapshot(label));
  };
  if (snapshots[0].state === 'ready' && snapshots[0].eventCount > 1) {
    await act('arrow right', () => page.keyboard.press('ArrowRight'));
    if (walk) {
      await act('next button', () => page.click('#next'));
      await act('list, last event', () => page.select('#event-list', String(snapshots[0].eventCount - 1)));
      await act('previous button', () => page.click('#prev'));
    }
  }
} catch (error) {
  errors.push(`driver: ${error.message}`);
} finally {
  await browser?.close();
  rmSync(profile, { recursive: true, force: true });
}
process.stdout.write(`${JSON.stringify({ errors, snapshots }, null, 1)}\n`);
