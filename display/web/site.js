// The site's page: the events listed in site.json, one at a time, in the event view, with the
// detector the site was built with.
//
// What the page shows is also written into the DOM for scripts that check it:
//   body[data-state]        "loading", "ready" or "error"
//   body[data-event-count]  number of events of the site
//   body[data-event-key]    key of the event shown
// and the view's own (see viewer.js). window.tavoViewer is the view.
import { createEventView, loadSiteGeometry } from './viewer.js';

const body = document.body;
const statusLine = document.getElementById('status');
const list = document.getElementById('event-list');
const prevButton = document.getElementById('prev');
const nextButton = document.getElementById('next');

// A file of another program carries no run, spill and event in its name: its own name is shown.
function nameOf(entry) {
  return entry.label ?? `run ${entry.run} spill ${entry.spill} event ${entry.event}`;
}

function fail(message) {
  body.dataset.state = 'error';
  statusLine.textContent = message;
  console.error(message);
}

async function fetchJSON(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`cannot load ${url}: HTTP ${response.status}`);
  return response.json();
}

// Shows the events of the site one at a time, chosen with the list, the buttons and the keys.
function browse(view, site, events) {
  const files = new Map(); // file name -> promise of its events
  const eventsOf = (file) => {
    if (!files.has(file)) files.set(file, fetchJSON(file));
    return files.get(file);
  };
  for (const [i, e] of events.entries()) {
    list.add(new Option(nameOf(e), String(i)));
  }

  let shown = -1;
  let pending = Promise.resolve();
  const show = (index) => {
    pending = pending.then(async () => {
      const entry = events[index];
      const event = (await eventsOf(entry.file))[entry.key];
      if (!event) throw new Error(`${entry.file} holds no event "${entry.key}"`);
      view.showEvent(event);
      shown = index;
      showPosition(site, events, index);
    }).catch((error) => fail(String(error.message ?? error)));
    return pending;
  };
  const step = (delta) => {
    const next = shown + delta;
    if (next >= 0 && next < events.length) show(next);
  };

  list.disabled = false;
  list.addEventListener('change', () => show(Number(list.value)));
  prevButton.addEventListener('click', () => step(-1));
  nextButton.addEventListener('click', () => step(1));
  document.addEventListener('keydown', (e) => {
    const tag = e.target?.tagName?.toLowerCase();
    if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey || ['input', 'select', 'textarea'].includes(tag)) return;
    const keys = { ArrowLeft: () => step(-1), ArrowRight: () => step(1), e: view.frameEvent, d: view.frameDetector,
                   1: () => view.setPreset('xy'), 2: () => view.setPreset('side'), 3: () => view.setPreset('3d') };
    keys[e.key]?.();
  });
  return show(0);
}

// The page's bar and title for the event at index, shown.
function showPosition(site, events, index) {
  const entry = events[index];
  list.value = String(index);
  prevButton.disabled = index === 0;
  nextButton.disabled = index === events.length - 1;
  document.getElementById('event-title').textContent =
      entry.label ?? `run ${entry.run}  spill ${entry.spill}  event ${entry.event}`;
  document.getElementById('event-position').textContent = `${index + 1} of ${events.length}`;
  document.title = `${nameOf(entry)} - ${site.title ?? 'event display'}`;
  body.dataset.eventKey = entry.key;
  body.dataset.state = 'ready';
  statusLine.textContent = '';
}

async function main() {
  const site = await fetchJSON('site.json');
  const events = site.events ?? [];
  body.dataset.eventCount = String(events.length);
  const view = createEventView(document.getElementById('eventDisplay'));
  window.tavoViewer = view;
  await loadSiteGeometry(view, site);
  if (events.length === 0) {
    view.showEvent(null);
    body.dataset.state = 'ready';
    statusLine.textContent = 'This site holds no events.';
    return;
  }
  await browse(view, site, events);
}

if (location.protocol !== 'file:') {
  main().catch((error) => fail(`The event display did not start: ${error.message ?? error}`));
}
