// The live page: shows the newest event of a directory that `tavo_look live` watches, and
// each new one as the server pushes it (Server-Sent Events on live/stream). It reuses the
// site viewer's drawing, legend and picking.
//
// What the page shows is also written into the DOM for scripts that check it:
//   body[data-state]        "loading", "waiting" (no event yet), "ready" or "error"
//   body[data-connection]   "connecting", "open" or "lost"
//   body[data-event-key]    key of the event shown; body[data-problem] the last file problem
//   #waiting[data-count]    new events not shown while "follow" is off
//   #live-list li           one per event, newest first: data-id, data-key
//   #collection-counts tr   as on the site's page
import {
  displayedCounts, eventBounds, fetchJSON, loadScript, pick, screenOf, showLegend, showSelection,
  viewOf,
} from './viewer.js';

const body = document.body;
const statusLine = document.getElementById('status');
const followBox = document.getElementById('follow');
const waitingButton = document.getElementById('waiting');
const sinceLine = document.getElementById('since');
const listElement = document.getElementById('live-list');
const banner = document.getElementById('connection');

const page = {
  display: null,
  events: [],       // newest first: the server's event entries, with `at` (ms, this clock)
  keep: 100,
  shown: null,      // entry shown
  shownEvent: null, // its event data
  bounds: null,     // of the detector
  geometryLoaded: false,
  lastNew: null,    // when the newest event came (this clock)
  pending: Promise.resolve(),
  problem: null,
};

const now = () => performance.now();

function fail(message) {
  body.dataset.state = 'error';
  statusLine.textContent = message;
  console.error(message);
}

function setStatus() {
  if (page.problem) {
    body.dataset.problem = page.problem;
    statusLine.textContent = page.problem;
    statusLine.title = page.problem;
  } else {
    delete body.dataset.problem;
    statusLine.textContent = page.events.length ? '' : 'No event yet: waiting for the first file.';
  }
}

function ago(ms) {
  const s = Math.max(0, Math.round(ms / 1000));
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.floor(s / 60)} min ${s % 60} s`;
  return `${Math.floor(s / 3600)} h ${Math.floor((s % 3600) / 60)} min`;
}

function tick() {
  sinceLine.textContent = page.lastNew === null ? '' : `last new event ${ago(now() - page.lastNew)} ago`;
}

function waitingCount() {
  if (!page.shown) return 0;
  return page.events.filter((e) => e.id > page.shown.id).length;
}

function showList() {
  const rows = page.events.map((e) => {
    const row = document.createElement('li');
    row.dataset.id = String(e.id);
    row.dataset.key = e.key;
    if (page.shown && e.id === page.shown.id) row.className = 'shown';
    else if (page.shown && e.id > page.shown.id) row.className = 'new';
    const name = document.createElement('span');
    name.textContent = `${e.run} / ${e.spill} / ${e.event}`;
    name.title = `run ${e.run} spill ${e.spill} event ${e.event}: ${e.source}`;
    const counts = document.createElement('span');
    counts.className = 'counts';
    counts.textContent = `${e.tracks} tr ${e.hits} hits`;
    row.append(name, counts);
    return row;
  });
  listElement.replaceChildren(...rows);
  document.getElementById('live-count').textContent = page.events.length ? `(${page.events.length})` : '';
  const waiting = waitingCount();
  waitingButton.dataset.count = String(waiting);
  waitingButton.hidden = waiting === 0;
  waitingButton.textContent = `${waiting} new event${waiting === 1 ? '' : 's'} waiting`;
}

function look(view) {
  page.display.getThreeManager().animateCameraTransform(view.slice(0, 3), view.slice(3), 600);
}

function show(entry) {
  page.pending = page.pending.then(async () => {
    const event = await fetchJSON(`live/events/${entry.id}.json`);
    page.display.buildEventDataFromJSON(event);
    // The first event sets the view: the event's tracks rather than the whole beam line.
    if (!page.shownEvent) look(viewOf(eventBounds(event) ?? page.bounds));
    page.shown = entry;
    page.shownEvent = event;
    const name = `run ${entry.run} spill ${entry.spill} event ${entry.event}`;
    document.getElementById('event-title').textContent = `run ${entry.run}  spill ${entry.spill}  event ${entry.event}`;
    document.title = `${name} - TAVO live event display`;
    showLegend(event, displayedCounts(page.display));
    showSelection(null);
    body.dataset.eventKey = entry.key;
    body.dataset.state = 'ready';
    showList();
  }).catch((error) => {
    // Dropped from the server's list meanwhile: the next one will do.
    if (!page.events.some((e) => e.id === entry.id)) return;
    page.problem = `cannot show ${entry.key}: ${error.message ?? error}`;
    setStatus();
  });
  return page.pending;
}

async function loadGeometry(geometry) {
  if (page.geometryLoaded || !geometry) return;
  page.geometryLoaded = true;
  page.bounds = geometry.bounds;
  for (const part of geometry.parts ?? []) {
    await page.display.loadOBJGeometry(part.file, part.name, parseInt(part.color, 16), 'Detector', false);
  }
  if (!page.shownEvent) look(viewOf(page.bounds));
}

function received(entry) {
  return { ...entry, at: now() - (entry.age ?? 0) };
}

function onState(state) {
  page.keep = state.keep ?? page.keep;
  const known = new Map(page.events.map((e) => [e.id, e]));
  page.events = (state.events ?? []).map((e) => known.get(e.id) ?? received(e));
  page.lastNew = page.events.length ? page.events[0].at : null;
  page.problem = state.problem?.message ?? page.problem;
  loadGeometry(state.geometry);
  setStatus();
  if (!page.events.length) {
    body.dataset.state = 'waiting';
    showList();
    return;
  }
  if (!page.shown || followBox.checked) {
    if (page.shown?.id !== page.events[0].id) show(page.events[0]);
  }
  showList();
}

function onEvent(entry) {
  if (page.events.some((e) => e.id === entry.id)) return;
  const e = received(entry);
  page.events.unshift(e);
  page.events.length = Math.min(page.events.length, page.keep);
  page.lastNew = e.at;
  tick();
  setStatus();
  if (!page.shown || followBox.checked) show(e);
  showList();
}

function connect() {
  const source = new EventSource('live/stream');
  let lastMessage = now();
  const alive = () => { lastMessage = now(); };
  const lost = () => {
    body.dataset.connection = 'lost';
    banner.hidden = false;
    banner.textContent = 'The live server cannot be reached (stopped, or the network is down): reconnecting\u2026';
  };
  source.addEventListener('open', () => {
    alive();
    body.dataset.connection = 'open';
    banner.hidden = true;
  });
  source.addEventListener('state', (m) => { alive(); onState(JSON.parse(m.data)); });
  source.addEventListener('event', (m) => { alive(); onEvent(JSON.parse(m.data)); });
  source.addEventListener('geometry', (m) => { alive(); loadGeometry(JSON.parse(m.data)); });
  source.addEventListener('problem', (m) => {
    alive();
    page.problem = JSON.parse(m.data).message;
    setStatus();
  });
  source.addEventListener('heartbeat', alive);
  source.addEventListener('error', () => {
    lost();
    // The browser retries by itself unless the answer was not an event stream.
    if (source.readyState === EventSource.CLOSED) setTimeout(connect, 2000);
  });
  // A line that died without a word: the server's heartbeat comes every 10 s.
  const watchdog = setInterval(() => {
    if (now() - lastMessage < 25000) return;
    clearInterval(watchdog);
    source.close();
    lost();
    connect();
  }, 5000);
}

async function main() {
  await loadScript('lib/phoenix/phoenix.min.js');
  const display = new EventDisplay();
  page.display = display;
  display.init({
    elementId: 'eventDisplay',
    defaultView: viewOf(null),
    enableDatGUIMenu: true,
    eventDataLoader: new PhoenixLoader(),
    forceColourTheme: 'dark',
    allowUrlOptions: false,
  });

  const viewEvent = () => { if (page.shownEvent) look(viewOf(eventBounds(page.shownEvent) ?? page.bounds)); };
  const viewDetector = () => look(viewOf(page.bounds));
  document.getElementById('view-event').addEventListener('click', viewEvent);
  document.getElementById('view-detector').addEventListener('click', viewDetector);
  const newest = () => { if (page.events.length) show(page.events[0]); };
  waitingButton.addEventListener('click', newest);
  followBox.addEventListener('change', () => { if (followBox.checked) newest(); showList(); });
  listElement.addEventListener('click', (e) => {
    const row = e.target.closest('li');
    const entry = row && page.events.find((x) => String(x.id) === row.dataset.id);
    if (entry) show(entry);
  });
  document.addEventListener('keydown', (e) => {
    const tag = e.target?.tagName?.toLowerCase();
    if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey || ['input', 'select', 'textarea'].includes(tag)) return;
    if (e.key === 'e') viewEvent();
    if (e.key === 'd') viewDetector();
    if (e.key === 'f') {
      followBox.checked = !followBox.checked;
      followBox.dispatchEvent(new Event('change'));
    }
  });

  // A click (not a drag, which turns the view) picks the nearest object.
  const canvasArea = document.getElementById('eventDisplay');
  let down = null;
  canvasArea.addEventListener('pointerdown', (e) => { down = [e.clientX, e.clientY]; });
  canvasArea.addEventListener('pointerup', (e) => {
    if (!down || !page.shownEvent || Math.hypot(e.clientX - down[0], e.clientY - down[1]) > 4) return;
    showSelection(pick(display, page.shownEvent, e.clientX, e.clientY));
  });
  window.tavoViewer = {
    screenPosition(type, collection, index) {
      const object = page.shownEvent?.[type]?.[collection]?.[index];
      if (!object) return null;
      return screenOf(display, type === 'Hits' ? object.pos : object.pos[0]);
    },
  };

  setInterval(tick, 1000);
  connect();
}

main().catch((error) => fail(`The live event display did not start: ${error.message ?? error}`));
