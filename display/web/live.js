// The live page: shows the newest event of a directory that `tavo_look live` watches, and
// each new one as the server pushes it (Server-Sent Events on live/stream), in the event view
// of viewer.js (its presets, legend, picks and cuts).
//
// What the page shows is also written into the DOM for scripts that check it:
//   body[data-state]        "loading", "waiting" (no event yet), "ready" or "error"
//   body[data-connection]   "connecting", "open" or "lost"
//   body[data-event-key]    key of the event shown; body[data-problem] the last file problem
//   #waiting[data-count]    new events not shown while "follow" is off
//   #live-list li           one per event, newest first: data-id, data-key
// and the view's own (see viewer.js). window.tavoViewer is the view.
import { createEventView, loadSiteGeometry } from './viewer.js';

const body = document.body;
const statusLine = document.getElementById('status');
const followBox = document.getElementById('follow');
const waitingButton = document.getElementById('waiting');
const sinceLine = document.getElementById('since');
const listElement = document.getElementById('live-list');
const banner = document.getElementById('connection');

const page = {
  view: null,
  events: [],       // newest first: the server's event entries, with `at` (ms, this clock)
  keep: 100,
  shown: null,      // entry shown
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

async function fetchJSON(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`cannot load ${url}: HTTP ${response.status}`);
  return response.json();
}

function show(entry) {
  page.pending = page.pending.then(async () => {
    const event = await fetchJSON(`live/events/${entry.id}.json`);
    page.view.showEvent(event);
    page.shown = entry;
    const name = `run ${entry.run} spill ${entry.spill} event ${entry.event}`;
    document.getElementById('event-title').textContent = `run ${entry.run}  spill ${entry.spill}  event ${entry.event}`;
    document.title = `${name} - TAVO live event display`;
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

function loadGeometry(geometry) {
  if (page.geometryLoaded || !geometry) return;
  page.geometryLoaded = true;
  loadSiteGeometry(page.view, { geometry: geometry.parts }).catch((error) => {
    page.problem = `cannot load the detector: ${error.message ?? error}`;
    setStatus();
  });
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

function main() {
  const view = createEventView(document.getElementById('eventDisplay'));
  page.view = view;
  window.tavoViewer = view;
  view.showEvent(null);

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
    const keys = {
      e: view.frameEvent, d: view.frameDetector,
      1: () => view.setPreset('xy'), 2: () => view.setPreset('side'), 3: () => view.setPreset('3d'),
      f: () => { followBox.checked = !followBox.checked; followBox.dispatchEvent(new Event('change')); },
    };
    keys[e.key]?.();
  });

  setInterval(tick, 1000);
  connect();
}

try {
  main();
} catch (error) {
  fail(`The live event display did not start: ${error.message ?? error}`);
}
