// Drives Debian's Chromium (headless, software GL) on the live page for a test that moves
// files and stops servers in between: it opens URL, then reads one command per line (JSON) on
// standard input and answers each with one JSON line on standard output.
//
//   {"waitFor": "JS EXPRESSION", "timeout": MS}   until the expression is true in the page:
//                                                 {"ok": bool, "ms": elapsed, "snapshot": ...}
//   {"click": "CSS SELECTOR"}                     {"ok": true}
//   {"screenshot": FILE, "colours": ["rrggbb"]}   per colour, how many pixels are near it
//   {"snapshot": true}                            {"snapshot": ...}
//   {"errors": true}                              console and page errors, failed and
//                                                 non-local requests so far
// The snapshot: title, state, connection, event key, waiting count, list keys, status,
// collection counts.
import { chromium, chromiumFlags } from '../../../testsupport/browser/chromium.mjs';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import puppeteer from 'puppeteer-core';

const url = process.argv[2];
if (!url) throw new Error('usage: live_page.mjs URL  (commands on standard input)');

const profile = mkdtempSync(join(tmpdir(), 'tavo-chromium-'));
const origin = new URL(url).origin;
const errors = [];
const flags = chromiumFlags();
const browser = await puppeteer.launch({
  executablePath: chromium(), headless: true, userDataDir: profile, args: flags,
  defaultViewport: { width: 1280, height: 800 },
});
const say = (object) => process.stdout.write(`${JSON.stringify(object)}\n`);
try {
  const page = await browser.newPage();
  page.on('console', (m) => { if (m.type() === 'error') errors.push(`console: ${m.text()}`); });
  page.on('pageerror', (e) => errors.push(`page: ${e.message}`));
  page.on('request', (r) => {
    const u = r.url();
    if (!u.startsWith(origin) && !u.startsWith('data:') && !u.startsWith('blob:')) errors.push(`non-local request: ${u}`);
  });
  const snapshot = () => page.evaluate(() => ({
    title: document.title,
    state: document.body.dataset.state,
    connection: document.body.dataset.connection,
    eventKey: document.body.dataset.eventKey ?? null,
    problem: document.body.dataset.problem ?? null,
    status: document.getElementById('status').textContent,
    banner: document.getElementById('connection').hidden ? '' : document.getElementById('connection').textContent,
    waiting: Number(document.getElementById('waiting').dataset.count),
    since: document.getElementById('since').textContent,
    list: [...document.querySelectorAll('#live-list li')].map((r) => r.dataset.key),
    counts: Object.fromEntries([...document.querySelectorAll('.tavo-legend tr[data-collection]')].map(
        (r) => [`${r.dataset.type}\n${r.dataset.collection}`, Number(r.dataset.count)])),
  }));
  await page.goto(url, { waitUntil: 'load', timeout: 60000 });
  say({ ok: true, snapshot: await snapshot() });

  const lines = createInterface({ input: process.stdin });
  for await (const line of lines) {
    if (!line.trim()) continue;
    const command = JSON.parse(line);
    try {
      if (command.waitFor) {
        const start = Date.now();
        const ok = await page.waitForFunction(command.waitFor, { timeout: command.timeout ?? 10000, polling: 50 })
            .then(() => true, () => false);
        say({ ok, ms: Date.now() - start, snapshot: await snapshot() });
      } else if (command.click) {
        await page.click(command.click);
        say({ ok: true });
      } else if (command.screenshot) {
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        const png = await page.screenshot({ type: 'png' });
        writeFileSync(command.screenshot, png);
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
              // Shading darkens a colour: the same hue at 45 % brightness or more counts.
              const max = Math.max(rgba[i], rgba[i + 1], rgba[i + 2]);
              if (max < 0.45 * 255) continue;
              const scale = 255 / max;
              if (want.every((w, c) => Math.abs(rgba[i + c] * scale - w) <= 40)) ++n;
            }
            result[hex] = n;
          }
          return result;
        }, Buffer.from(png).toString('base64'), command.colours ?? []);
        say({ ok: true, pixels });
      } else if (command.snapshot) {
        say({ ok: true, snapshot: await snapshot() });
      } else if (command.errors) {
        say({ ok: true, errors });
      } else {
        say({ ok: false, error: `unknown command ${line}` });
      }
    } catch (error) {
      say({ ok: false, error: String(error.message ?? error) });
    }
  }
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
