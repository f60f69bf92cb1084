// Picking in the event view: the object nearest a click on the screen, and the panel of its
// values.
import { distanceToSegment, element, formatNumber } from './view-base.js';

// Keys of an object that say how it is drawn rather than what it is.
const drawingKeys = new Set(['pos', 'color', 'type', 'lines']);

function showSelection(s) {
  const { picked, ui } = s;
  ui.selection.hidden = !picked;
  if (!picked) return;
  const { type, collection, object } = picked;
  ui.selection.dataset.type = type;
  ui.selection.dataset.collection = collection;
  const values = [];
  if (type === 'Hits') values.push(['x, y, z', `${object.pos.map(formatNumber).join(', ')} mm`]);
  else values.push(['points', String(object.pos.length)]);
  const m = s.momenta.get(object);
  if (m) {
    const unit = m.unit ? ` ${m.unit}` : '';
    const from = m.derived ? ' (of its hits)' : '';
    values.push([`|p|${from}`, `${formatNumber(m.p)}${unit}`], [`pT${from}`, `${formatNumber(m.pt)}${unit}`]);
  }
  for (const [key, value] of Object.entries(object)) {
    if (drawingKeys.has(key) || !['string', 'number'].includes(typeof value)) continue;
    const unit = s.unitOf(collection, key);
    values.push([key, unit ? `${value} ${unit}` : String(value)]);
  }
  const panel = element('table');
  panel.append(element('tbody'));
  panel.tBodies[0].append(...values.map(([name, value]) => {
    const row = element('tr');
    row.append(element('td', 'name', name), element('td', 'value', value));
    return row;
  }));
  ui.selection.replaceChildren(element('h2', '', 'Picked'),
                               element('p', '', `${collection} (${type === 'Tracks' ? 'track' : 'hit'})`), panel);
}

// Picks what is drawn within 10 pixels of a point of the screen (client pixels), the
// nearest; nothing when nothing is.
function pickAt(s, x, y) {
  let best = null;
  const consider = (d, entry) => { if (d <= 10 && (!best || d < best.d)) best = { d, entry }; };
  for (const entry of s.drawn) {
    if (entry.pos) {
      const p = s.screenOf(entry.pos);
      if (p) consider(Math.hypot(p[0] - x, p[1] - y), entry);
      continue;
    }
    for (const [a, b] of entry.segments) {
      const sa = s.screenOf(a);
      const sb = s.screenOf(b);
      // A hit wins over a track that passes as close: hits sit on tracks.
      if (sa && sb) consider(distanceToSegment([x, y], sa, sb) + 4, entry);
    }
  }
  s.picked = best ? best.entry : null;
  s.buildEvent();
  showSelection(s);
  return s.picked;
}

// The picking part of a view s.
export const pickPart = (s) => ({ showSelection: () => showSelection(s), pickAt: (x, y) => pickAt(s, x, y) });
