// Drives Debian's Chromium (headless, software GL) through an event-display site and prints
// what the page showed as one JSON object on standard output.
//
//   node check_site.mjs URL [--screenshot FILE] [--canvas-shots PREFIX] [--colour RRGGBB]...
//                           [--preset NAME] [--walk] [--pick TYPE COLLECTION INDEX]
//                           [--momentum-cut MIN MAX]
//
// The report: "errors" (console errors, page errors, failed or non-local requests) and
// "snapshots" (state, event count, event key, per-collection counts, the view's controls, after
// loading and after each step). The first two snapshots (loaded, arrow right) have "pixels":
// per colour, how many pixels of the view's canvas alone (every other page element hidden) are
// close to it, and the box they fill ([x0, y0, x1, y1], null for none), with "size" the
// canvas's [width, height]; "legendBox" is the legend's [left, top, right, bottom, cut across],
// "labels" the detector labels shown. --screenshot saves the whole page of the first view,
// --canvas-shots the canvas-only pictures as PREFIX-0.png, PREFIX-1.png. --preset picks a camera preset before
// all that. --walk steps on with the next button, the list (last event) and the previous
// button. --pick clicks on that object of the first event and reports the view's "picked"
// panel as "picked" (before the cut, which --momentum-cut then sets; the legend's counts after
// it are "afterCut").
import { chromium, chromiumFlags } from '../../../testsupport/browser/chromium.mjs';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';

const args = process.argv.slice(2);
const url = args.shift();
let screenshot = null;
let canvasShots = null;
let preset = null;
const colours = [];
let walk = false;
let pickWhat = null;
let momentumCut = null;
while (args.length) {
  const arg = args.shift();
  if (arg === '--screenshot') screenshot = args.shift();
  else if (arg === '--canvas-shots') canvasShots = args.shift();
  else if (arg === '--colour') colours.push(args.shift());
  else if (arg === '--preset') preset = args.shift();
  else if (arg === '--walk') walk = true;
  else if (arg === '--pick') pickWhat = [args.shift(), args.shift(), Number(args.shift())];
  else if (arg === '--momentum-cut') momentumCut = [args.shift(), args.shift()];
  else throw new Error(`unknown argument ${arg}`);
}
if (!url) throw new Error('usage: check_site.mjs URL [options]');

const profile = mkdtempSync(join(tmpdir(), 'tavo-chromium-'));
const origin = new URL(url).origin;
const errors = [];
const snapshots = [];
let browser;
try {
  const flags = chromiumFlags();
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
    counts: Object.fromEntries([...document.querySelectorAll('.tavo-legend tr')].map(
        (r) => [r.dataset.collection, { type: r.dataset.type, count: Number(r.dataset.count) }])),
    shownCounts: Object.fromEntries([...document.querySelectorAll('.tavo-legend tr')].map(
        (r) => [r.dataset.collection, r.querySelector('.count').textContent])),
    notes: [...document.querySelectorAll('.tavo-notes p:not(.key)')].map((p) => p.textContent),
    message: document.querySelector('.tavo-message:not([hidden])')?.textContent ?? '',
    preset: document.querySelector('.tavo-view')?.dataset.preset ?? null,
    controls: [...document.querySelectorAll('.tavo-toolbar button, .tavo-toolbar label')].map((e) => e.textContent),
    canvases: document.querySelectorAll('canvas').length,
    // Where the legend is and how large the window: a legend that fits lies inside it.
    legendBox: (() => {
      const l = document.querySelector('.tavo-legend');
      if (!l || l.hidden) return null;
      const r = l.getBoundingClientRect();
      return [r.left, r.top, r.right, r.bottom, l.scrollWidth > l.clientWidth];
    })(),
    window: [window.innerWidth, window.innerHeight],
    labels: [...document.querySelectorAll('.tavo-label:not([hidden])')].map((e) => e.textContent),
  }), label);
  const settled = (previousKey) => page.waitForFunction(
      (previousKey) => document.body.dataset.state === 'error' ||
          (document.body.dataset.state === 'ready' && document.body.dataset.eventKey !== previousKey),
      { timeout: 60000 }, previousKey).catch(() => errors.push('timed out waiting for the page'));
  // Let the renderer draw a few frames.
  const drawn = async () => {
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await new Promise((r) => setTimeout(r, 300));
  };

  // The pixels of the canvas alone, every other element of the page hidden.
  const canvasPixels = async (file) => {
    await page.evaluate(() => {
      const canvas = document.querySelector('canvas');
      for (const e of document.querySelectorAll('body *')) {
        if (e !== canvas && !e.contains(canvas)) e.dataset.checkHidden = e.style.visibility || '-';
        if (e !== canvas && !e.contains(canvas)) e.style.visibility = 'hidden';
      }
      document.body.style.background = '#000';
    });
    await drawn();
    const png = await page.screenshot({ type: 'png' });
    if (file) writeFileSync(file, png);
    const result = await page.evaluate(async (data, colours) => {
      const image = new Image();
      image.src = `data:image/png;base64,${data}`;
      await image.decode();
      const rect = document.querySelector('canvas').getBoundingClientRect();
      const canvas = new OffscreenCanvas(image.width, image.height);
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0);
      const [x0, y0, w, h] = [rect.left, rect.top, rect.width, rect.height].map(Math.round);
      const rgba = context.getImageData(x0, y0, w, h).data;
      const pixels = {};
      for (const hex of colours) {
        const want = [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));
        let n = 0;
        let box = null;
        for (let i = 0; i < rgba.length; i += 4) {
          // Antialiasing darkens a colour: accept the same hue at 45 % brightness or more.
          const max = Math.max(rgba[i], rgba[i + 1], rgba[i + 2]);
          if (max < 0.45 * 255) continue;
          const scale = 255 / max;
          if (!want.every((v, c) => Math.abs(rgba[i + c] * scale - v) <= 40)) continue;
          ++n;
          const x = (i / 4) % w;
          const y = Math.floor(i / 4 / w);
          box = box ? [Math.min(box[0], x), Math.min(box[1], y), Math.max(box[2], x), Math.max(box[3], y)] : [x, y, x, y];
        }
        pixels[hex] = { count: n, box };
      }
      for (const e of document.querySelectorAll('[data-check-hidden]')) {
        e.style.visibility = e.dataset.checkHidden === '-' ? '' : e.dataset.checkHidden;
        delete e.dataset.checkHidden;
      }
      document.body.style.background = '';
      return { pixels, size: [w, h] };
    }, Buffer.from(png).toString('base64'), colours);
    return result;
  };

  await page.goto(url, { waitUntil: 'load', timeout: 60000 });
  await page.waitForFunction(() => document.body.dataset.state !== 'loading', { timeout: 60000 })
      .catch(() => errors.push('timed out waiting for the page to load'));
  if (preset) await page.click(`.tavo-preset[data-preset="${preset}"]`);
  await drawn();
  snapshots.push(await snapshot('loaded'));
  if (screenshot) writeFileSync(screenshot, await page.screenshot({ type: 'png' }));
  if (colours.length) Object.assign(snapshots[0], await canvasPixels(canvasShots && `${canvasShots}-0.png`));

  if (pickWhat) {
    const at = await page.evaluate((w) => window.tavoViewer?.screenPosition(...w) ?? null, pickWhat);
    if (!at) {
      errors.push(`driver: no ${pickWhat.join(' ')} on the screen`);
    } else {
      await page.mouse.click(at[0], at[1]);
      snapshots[0].picked = await page.evaluate(() => {
        const panel = document.querySelector('.tavo-selection');
        return panel.hidden ? null : {
          type: panel.dataset.type, collection: panel.dataset.collection,
          values: Object.fromEntries([...panel.querySelectorAll('tr')].map(
              (r) => [r.querySelector('.name').textContent, r.querySelector('.value').textContent])),
        };
      });
      if (canvasShots) writeFileSync(`${canvasShots}-picked.png`, await page.screenshot({ type: 'png' }));
    }
  }
  if (momentumCut) {
    await page.type('.tavo-cut-min', momentumCut[0]);
    await page.type('.tavo-cut-max', momentumCut[1]);
    await page.click('.tavo-option:nth-of-type(2) input');  // colour by |p|
    await page.evaluate(() => document.activeElement?.blur());
    await drawn();
    snapshots[0].afterCut = (await snapshot('cut')).shownCounts;
    if (canvasShots) writeFileSync(`${canvasShots}-cut.png`, await page.screenshot({ type: 'png' }));
  }

  const act = async (label, action) => {
    const before = await page.evaluate(() => document.body.dataset.eventKey);
    await action();
    await settled(before);
    await drawn();
    snapshots.push(await snapshot(label));
  };
  if (snapshots[0].state === 'ready' && snapshots[0].eventCount > 1) {
    await act('arrow right', () => page.keyboard.press('ArrowRight'));
    if (colours.length) Object.assign(snapshots[1], await canvasPixels(canvasShots && `${canvasShots}-1.png`));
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
