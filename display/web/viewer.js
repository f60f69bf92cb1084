// The site's viewer: loads the detector and the events listed in site.json into the event
// display and lets the user step through them. Everything comes from the site itself.
//
// What the page shows is also written into the DOM for scripts that check it:
//   body[data-state]        "loading", "ready" or "error"
//   body[data-event-count]  number of events of the site
//   body[data-event-key]    key of the event shown
//   #collection-counts tr   one row per collection: data-type, data-collection, data-count,
//                           the count being what the display holds for that collection
//   #selection              the object picked with a click: data-type, data-collection, and
//                           one row per value (td.name, td.value)
// window.tavoViewer.screenPosition(type, collection, index) tells where an object of the
// shown event is on the screen (for scripts that pick it).
import * as THREE from './lib/three/three.module.js';

// The prebuilt bundle expects three as a global.
window.THREE = THREE;

const body = document.body;
const statusLine = document.getElementById('status');
const list = document.getElementById('event-list');
const prevButton = document.getElementById('prev');
const nextButton = document.getElementById('next');

function fail(message) {
  body.dataset.state = 'error';
  statusLine.textContent = message;
  console.error(message);
}

export function loadScript(src) {
  return new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = src;
    script.onload = resolve;
    script.onerror = () => reject(new Error(`cannot load ${src}`));
    document.head.appendChild(script);
  });
}

export async function fetchJSON(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`cannot load ${url}: HTTP ${response.status}`);
  return response.json();
}

// A view of a box from the side (the beam runs left to right), looking at its middle.
export function viewOf(bounds) {
  if (!bounds) return [0, 0, 3000, 0, 0, 0];
  const [lo, hi] = bounds;
  const centre = lo.map((v, i) => (v + hi[i]) / 2);
  const length = Math.max(...hi.map((v, i) => v - lo[i]), 100);
  return [centre[0] - 0.45 * length, centre[1] + 0.2 * length, centre[2], ...centre];
}

// The box around an event's tracks, or around all its objects when it has no track.
export function eventBounds(event) {
  const lo = [Infinity, Infinity, Infinity];
  const hi = [-Infinity, -Infinity, -Infinity];
  const add = (p) => p.forEach((v, i) => { lo[i] = Math.min(lo[i], v); hi[i] = Math.max(hi[i], v); });
  for (const objects of Object.values(event.Tracks ?? {})) for (const o of objects) o.pos.forEach(add);
  if (lo[0] > hi[0]) for (const objects of Object.values(event.Hits ?? {})) for (const o of objects) add(o.pos);
  return lo[0] <= hi[0] ? [lo, hi] : null;
}

// What the display holds per collection: tracks are one object each, hits are merged into
// one points object per collection, so count their vertices.
export function displayedCounts(display) {
  const counts = new Map();
  const eventData = display.getThreeManager().getSceneManager().getEventData();
  for (const typeGroup of eventData.children) {
    for (const collection of typeGroup.children) {
      let n = collection.children.length;
      if (typeGroup.name === 'Hits') {
        n = 0;
        for (const object of collection.children) n += object.geometry?.attributes?.position?.count ?? 0;
      }
      counts.set(`${typeGroup.name}\n${collection.name}`, n);
    }
  }
  return counts;
}

function colourOf(objects) {
  const colour = objects.length ? String(objects[0].color ?? '') : '';
  return /^0x[0-9a-f]{6}$/i.test(colour) ? `#${colour.slice(2)}` : 'transparent';
}

export function showLegend(event, counts) {
  const rows = [];
  for (const type of ['Tracks', 'Hits']) {
    for (const [name, objects] of Object.entries(event[type] ?? {})) {
      const row = document.createElement('tr');
      row.dataset.type = type;
      row.dataset.collection = name;
      row.dataset.count = String(counts.get(`${type}\n${name}`) ?? 0);
      const label = document.createElement('td');
      const swatch = document.createElement('span');
      swatch.className = 'swatch';
      swatch.style.background = colourOf(objects);
      label.append(swatch, name);
      const count = document.createElement('td');
      count.className = 'count';
      count.textContent = row.dataset.count;
      row.append(label, count);
      rows.push(row);
    }
  }
  document.querySelector('#collection-counts tbody').replaceChildren(...rows);
  const skipped = document.getElementById('skipped');
  skipped.hidden = !event.skipped;
  skipped.textContent = event.skipped ? `${event.skipped} objects not shown: a coordinate not finite or beyond 1e9 mm` : '';
}

// Keys of an object that say how it is drawn rather than what it is.
const drawingKeys = new Set(['pos', 'color', 'type', 'uuid', 'extended', 'linewidth']);

export function showSelection(picked) {
  const panel = document.getElementById('selection');
  panel.hidden = !picked;
  if (!picked) return;
  const { type, collection, object } = picked;
  panel.dataset.type = type;
  panel.dataset.collection = collection;
  document.getElementById('selection-name').textContent = `${collection} (${type === 'Tracks' ? 'track' : 'hit'})`;
  const values = [];
  if (type === 'Hits') values.push(['x, y, z (mm)', object.pos.map((v) => +v.toFixed(2)).join(', ')]);
  else values.push(['points', String(object.pos.length)]);
  for (const [key, value] of Object.entries(object)) {
    if (!drawingKeys.has(key) && ['string', 'number'].includes(typeof value)) values.push([key, String(value)]);
  }
  document.querySelector('#selection-values tbody').replaceChildren(...values.map(([name, value]) => {
    const row = document.createElement('tr');
    const a = document.createElement('td');
    a.className = 'name';
    a.textContent = name;
    const b = document.createElement('td');
    b.className = 'value';
    b.textContent = value;
    row.append(a, b);
    return row;
  }));
}

// Where a point is on the screen (client pixels), or null when it is behind the camera.
export function screenOf(display, p) {
  const three = display.getThreeManager();
  const camera = three.controlsManager.getActiveCamera();
  const rect = three.rendererManager.getMainRenderer().domElement.getBoundingClientRect();
  const v = new THREE.Vector3(p[0], p[1], p[2]).project(camera);
  if (v.z < -1 || v.z > 1) return null;
  return [rect.left + ((v.x + 1) / 2) * rect.width, rect.top + ((1 - v.y) / 2) * rect.height];
}

function segmentDistance(p, a, b) {
  const [dx, dy] = [b[0] - a[0], b[1] - a[1]];
  const t = Math.max(0, Math.min(1, ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / (dx * dx + dy * dy || 1)));
  return Math.hypot(p[0] - a[0] - t * dx, p[1] - a[1] - t * dy);
}

// The shown object nearest to a click, within a few pixels; hidden collections are skipped.
// Hits sit on tracks, so a hit wins over a track that passes as close.
export function pick(display, event, x, y) {
  const eventData = display.getThreeManager().getSceneManager().getEventData();
  let best = null;
  const consider = (d, type, collection, object) => {
    if (d <= 10 && (!best || d < best.d)) best = { d, type, collection, object };
  };
  for (const type of ['Tracks', 'Hits']) {
    for (const [collection, objects] of Object.entries(event[type] ?? {})) {
      const group = eventData.getObjectByName(type)?.getObjectByName(collection);
      if (group && !group.visible) continue;
      for (const object of objects) {
        if (type === 'Hits') {
          const s = screenOf(display, object.pos);
          if (s) consider(Math.hypot(s[0] - x, s[1] - y), type, collection, object);
          continue;
        }
        const points = object.pos.map((p) => screenOf(display, p));
        for (let i = 0; i < points.length; ++i) {
          const a = points[i];
          const b = points[i + 1] ?? a;
          if (a && b) consider(segmentDistance([x, y], a, b) + 4, type, collection, object);
        }
      }
    }
  }
  return best;
}

async function main() {
  await loadScript('lib/phoenix/phoenix.min.js');
  const site = await fetchJSON('site.json');
  const events = site.events ?? [];
  body.dataset.eventCount = String(events.length);

  const display = new EventDisplay();
  display.init({
    elementId: 'eventDisplay',
    defaultView: viewOf(site.bounds),
    enableDatGUIMenu: true,
    eventDataLoader: new PhoenixLoader(),
    forceColourTheme: 'dark',
    allowUrlOptions: false,
  });
  for (const part of site.geometry ?? []) {
    await display.loadOBJGeometry(part.file, part.name, parseInt(part.color, 16), 'Detector', false);
  }
  if (events.length === 0) {
    body.dataset.state = 'ready';
    statusLine.textContent = 'This site holds no events.';
    return;
  }

  const files = new Map(); // file name -> promise of its events
  const eventsOf = (file) => {
    if (!files.has(file)) files.set(file, fetchJSON(file));
    return files.get(file);
  };

  for (const [i, e] of events.entries()) {
    list.add(new Option(`run ${e.run} spill ${e.spill} event ${e.event}`, String(i)));
  }

  let shown = -1;
  let shownEvent = null;
  let pending = Promise.resolve();
  const look = (view) => display.getThreeManager().animateCameraTransform(view.slice(0, 3), view.slice(3), 600);
  const viewEvent = () => { if (shownEvent) look(viewOf(eventBounds(shownEvent) ?? site.bounds)); };
  const viewDetector = () => look(viewOf(site.bounds));
  const show = (index) => {
    pending = pending.then(async () => {
      const entry = events[index];
      const event = (await eventsOf(entry.file))[entry.key];
      if (!event) throw new Error(`${entry.file} holds no event "${entry.key}"`);
      display.buildEventDataFromJSON(event);
      shown = index;
      shownEvent = event;
      list.value = String(index);
      prevButton.disabled = index === 0;
      nextButton.disabled = index === events.length - 1;
      document.getElementById('event-title').textContent =
          `run ${entry.run}  spill ${entry.spill}  event ${entry.event}`;
      document.getElementById('event-position').textContent = `${index + 1} of ${events.length}`;
      document.title = `run ${entry.run} spill ${entry.spill} event ${entry.event} - ${site.title ?? 'event display'}`;
      showLegend(event, displayedCounts(display));
      showSelection(null);
      body.dataset.eventKey = entry.key;
      body.dataset.state = 'ready';
      statusLine.textContent = '';
    }).catch((error) => fail(String(error.message ?? error)));
    return pending;
  };
  const step = (delta) => {
    const next = shown + delta;
    if (next >= 0 && next < events.length) show(next);
  };

  // A click (not a drag, which turns the view) picks the nearest object.
  const canvasArea = document.getElementById('eventDisplay');
  let down = null;
  canvasArea.addEventListener('pointerdown', (e) => { down = [e.clientX, e.clientY]; });
  canvasArea.addEventListener('pointerup', (e) => {
    if (!down || !shownEvent || Math.hypot(e.clientX - down[0], e.clientY - down[1]) > 4) return;
    showSelection(pick(display, shownEvent, e.clientX, e.clientY));
  });
  window.tavoViewer = {
    screenPosition(type, collection, index) {
      const object = shownEvent?.[type]?.[collection]?.[index];
      if (!object) return null;
      return screenOf(display, type === 'Hits' ? object.pos : object.pos[0]);
    },
  };

  list.disabled = false;
  for (const [id, action] of [['view-event', viewEvent], ['view-detector', viewDetector]]) {
    const button = document.getElementById(id);
    button.disabled = false;
    button.addEventListener('click', action);
  }
  list.addEventListener('change', () => show(Number(list.value)));
  prevButton.addEventListener('click', () => step(-1));
  nextButton.addEventListener('click', () => step(1));
  document.addEventListener('keydown', (e) => {
    const tag = e.target?.tagName?.toLowerCase();
    if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey || ['input', 'select', 'textarea'].includes(tag)) return;
    if (e.key === 'ArrowLeft') step(-1);
    if (e.key === 'ArrowRight') step(1);
    if (e.key === 'e') viewEvent();
    if (e.key === 'd') viewDetector();
  });
  await show(0);
}

// The live page (live.js) borrows the functions above and runs its own main.
if (body.dataset.page !== 'live') {
  main().catch((error) => fail(`The event display did not start: ${error.message ?? error}`));
}
