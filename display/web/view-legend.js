// The event view's legend and its colours: one row per collection with its swatches and
// count, the notes of what the file hid, and the momentum scale of "colour by |p|" with the
// cut by momentum.
import { collectionsOf, colourOf, cssColour, distanceToSegment, element, formatNumber, isUpstream,
         segmentsOf } from './view-base.js';

// The momentum of an object from its Px, Py, Pz values (any case), or null.
export function momentumOf(object) {
  const p = {};
  for (const [key, value] of Object.entries(object)) {
    const m = /^p([xyz])$/i.exec(key);
    if (m && typeof value === 'number') p[m[1].toLowerCase()] = value;
  }
  if (!['x', 'y', 'z'].every((c) => c in p)) return null;
  return { p: Math.hypot(p.x, p.y, p.z), pt: Math.hypot(p.x, p.y), unitKey: Object.keys(object).find((k) => /^px$/i.test(k)) };
}

// A perceptually ordered scale from dark blue through green to yellow.
const scaleStops = ['0x3b2a98', '0x2c72c8', '0x1fa187', '0x7ad151', '0xfde725'].map(colourOf);
export function scaleColour(t) {
  const x = Math.min(1, Math.max(0, t)) * (scaleStops.length - 1);
  const i = Math.min(scaleStops.length - 2, Math.floor(x));
  return scaleStops[i].clone().lerp(scaleStops[i + 1], x - i);
}

const cutValue = (input) => (input.value === '' || !Number.isFinite(Number(input.value)) ? null : Number(input.value));

const unitOf = (s, collection, key) => s.event?.units?.[collection]?.[key] ?? '';

// Every object's momentum: its own, or for a track without one the median of the hits
// with momentum that lie on it.
function findMomenta(s) {
  const { momenta } = s;
  momenta.clear();
  const carriers = [];
  for (const [collection, objects] of collectionsOf(s.event, 'Hits')) {
    for (const o of objects) {
      const m = momentumOf(o);
      if (!m) continue;
      const entry = { ...m, unit: unitOf(s, collection, m.unitKey), derived: false };
      momenta.set(o, entry);
      carriers.push([o.pos, entry]);
    }
  }
  for (const [collection, objects] of collectionsOf(s.event, 'Tracks')) {
    for (const o of objects) {
      const m = momentumOf(o);
      if (m) {
        momenta.set(o, { ...m, unit: unitOf(s, collection, m.unitKey), derived: false });
        continue;
      }
      const near = carriers.filter(([p]) => segmentsOf(o).some(([a, b]) => distanceToSegment(p, a, b) < 5));
      if (!near.length) continue;
      const sorted = near.map(([, e]) => e).sort((x, y) => x.p - y.p);
      const mid = sorted[Math.floor(sorted.length / 2)];
      momenta.set(o, { p: mid.p, pt: mid.pt, unit: mid.unit, derived: true });
    }
  }
}

function momentumRange(s) {
  const { momenta } = s;
  let lo = Infinity;
  let hi = -Infinity;
  for (const m of momenta.values()) { lo = Math.min(lo, m.p); hi = Math.max(hi, m.p); }
  return lo <= hi ? [lo, hi] : null;
}

function passesCut(s, object) {
  const { momenta, ui } = s;
  const m = momenta.get(object);
  if (!m) return true;
  const lo = cutValue(ui.cutMin);
  const hi = cutValue(ui.cutMax);
  return (lo === null || m.p >= lo) && (hi === null || m.p <= hi);
}

// The colour of each object, for one drawing of the event.
function colourer(s) {
  const { momenta, ui } = s;
  const range = momentumRange(s);
  return (object) => {
    if (!ui.byMomentum.checked) return colourOf(object.color);
    const m = momenta.get(object);
    if (!m || !range) return colourOf('0x808080');
    // One momentum for all (to rounding) is the middle of the scale.
    const spread = range[1] - range[0];
    return scaleColour(spread > 1e-6 * range[1] ? (m.p - range[0]) / spread : 0.5);
  };
}

function legendRow(s, type, collection, objects) {
  const key = `${type}\n${collection}`;
  const row = element('tr');
  row.dataset.type = type;
  row.dataset.collection = collection;
  row.dataset.count = String(objects.length);
  const toggle = element('input');
  toggle.type = 'checkbox';
  toggle.checked = !s.hiddenCollections.has(key);
  toggle.title = `Show ${collection}`;
  toggle.addEventListener('change', () => {
    if (toggle.checked) s.hiddenCollections.delete(key);
    else s.hiddenCollections.add(key);
    s.buildEvent();
  });
  const name = element('td', 'name');
  const swatches = element('span', 'swatches');
  // One swatch for each colour of the collection's objects, the first few.
  for (const colour of [...new Set(objects.map((o) => String(o.color)))].slice(0, 4)) {
    const swatch = element('span', `swatch${type === 'Tracks' ? ' line' : ''}${isUpstream(collection) ? ' hollow' : ''}`);
    swatch.style.setProperty('--colour', cssColour(colourOf(colour)));
    swatches.append(swatch);
  }
  name.append(toggle, swatches, collection);
  name.title = collection;
  const shown = objects.filter((o) => passesCut(s, o)).length;
  row.append(name, element('td', 'count', shown === objects.length ? String(objects.length) : `${shown} of ${objects.length}`));
  return row;
}

function showScale(s) {
  const { momenta, ui } = s;
  const range = momentumRange(s);
  ui.scale.hidden = !ui.byMomentum.checked;
  if (!ui.byMomentum.checked) return;
  const unit = [...momenta.values()].find((m) => m.unit)?.unit ?? '';
  const bar = element('span', 'bar');
  bar.style.background = `linear-gradient(to right, ${scaleStops.map(cssColour).join(', ')})`;
  ui.scale.replaceChildren(range
    ? element('span', '', `|p| ${formatNumber(range[0])}`)
    : element('span', '', 'nothing here has a momentum'));
  if (range) ui.scale.append(bar, element('span', '', `${formatNumber(range[1])} ${unit}`), element('div', 'none', 'grey: no momentum'));
}

function showLegend(s) {
  const { event, ui } = s;
  const rows = [];
  for (const type of ['Tracks', 'Hits']) {
    for (const [collection, objects] of collectionsOf(event, type)) rows.push(legendRow(s, type, collection, objects));
  }
  ui.legendTable.tBodies[0].replaceChildren(...rows);
  const notes = [];
  if (event?.hidden) notes.push(`${event.hidden} objects hidden by the file (Visibility false)`);
  if (event?.skipped) notes.push(`${event.skipped} objects not shown: a coordinate not finite or beyond 1e9 mm`);
  const key = rows.some((r) => isUpstream(r.dataset.collection))
    ? [element('p', 'key', 'hollow: the upstream tracker (TKU)')] : [];
  ui.legendNotes.replaceChildren(...key, ...notes.map((n) => element('p', '', n)));
  showScale(s);
  ui.legend.hidden = rows.length === 0;
  const empty = !event || rows.length === 0;
  ui.message.hidden = !empty;
  ui.message.textContent = empty
    ? `This event has nothing to show${event?.hidden ? ` (${event.hidden} objects hidden by the file)` : ''}.` : '';
}

// The legend's part of a view s: what it finds of the event's momenta, the cut and the
// colours, and the legend it shows.
export const legendPart = (s) => ({
  unitOf: (collection, key) => unitOf(s, collection, key),
  findMomenta: () => findMomenta(s),
  passesCut: (object) => passesCut(s, object),
  colourer: () => colourer(s),
  showLegend: () => showLegend(s),
});
