// The detector in the event view: its parts' outlines and the labels that name them.
import { collectionsOf, colourOf, cssColour, element } from './view-base.js';
import { outlineOf } from './view-draw.js';

// Adds a detector part: its outlines ("v" and "l" lines of an OBJ text) in a "0xrrggbb"
// colour.
function addGeometry(s, name, colour, objText) {
  const { geometryParts, geometryBox, ui } = s;
  const outline = outlineOf(colour, objText);
  if (!outline) return;
  const { object, box } = outline;
  object.name = name;
  s.geometryGroup.add(object);
  geometryBox.add(box.lo);
  geometryBox.add(box.hi);
  const short = name.split('/').pop();
  const label = element('span', 'tavo-label', short);
  label.style.color = cssColour(colourOf(colour));
  ui.labels.append(label);
  geometryParts.push({ name, box, object, label });
  s.redraw();
}

// Names the detector parts where they are, the outermost first; a label that would cover
// another is left out.
function placeLabels(s) {
  const { geometryParts, ui } = s;
  const taken = [];
  const outer = geometryParts.filter((p) => !geometryParts.some((q) => q !== p && p.name.startsWith(`${q.name}/`)));
  for (const part of geometryParts) {
    const label = part.label;
    label.hidden = true;
    if (!ui.showDetector.checked || !outer.includes(part) || outer.length > 20) continue;
    const c = part.box.centre;
    const p = s.screenOf([c[0], part.box.hi[1], c[2]]);
    if (!p) continue;
    const rect = s.canvas.getBoundingClientRect();
    const x = p[0] - rect.left;
    const y = p[1] - rect.top;
    const w = 8 * part.label.textContent.length + 8;
    const box = [x - w / 2, y - 20, x + w / 2, y];
    if (box[0] < 0 || box[2] > s.width || box[1] < 40 || box[3] > s.height) continue;
    if (taken.some((t) => box[0] < t[2] && t[0] < box[2] && box[1] < t[3] && t[1] < box[3])) continue;
    taken.push(box);
    label.hidden = false;
    label.style.transform = `translate(${Math.round(x - w / 2)}px, ${Math.round(y - 20)}px)`;
  }
}

// A detector part whose type name is not the name its objects carry in the event (a tracker
// type "Tracker0" whose hits are "TKU...") is labelled with both, once the event shows which.
function nameParts(s) {
  const { geometryParts } = s;
  const centres = new Map();  // detector name of event collections -> z of their points
  for (const type of ['Tracks', 'Hits']) {
    for (const [collection, objects] of collectionsOf(s.event, type)) {
      const tag = /^(TOF\d|TK[UD])/.exec(collection.split('/').pop())?.[1];
      if (!tag) continue;
      const zs = centres.get(tag) ?? [];
      for (const o of objects) for (const p of type === 'Hits' ? [o.pos] : o.pos) zs.push(p[2]);
      centres.set(tag, zs);
    }
  }
  for (const part of geometryParts) {
    const short = part.name.split('/').pop();
    if (part.tagged || centres.has(short)) continue;
    for (const [tag, zs] of centres) {
      const z = zs.reduce((a, b) => a + b, 0) / zs.length;
      if (short.includes(tag) || z < part.box.lo[2] || z > part.box.hi[2]) continue;
      part.label.textContent = `${tag} (${short})`;
      part.tagged = true;
    }
  }
}

// The detector part of a view s.
export const detectorPart = (s) => ({
  addGeometry: (name, colour, objText) => addGeometry(s, name, colour, objText),
  placeLabels: () => placeLabels(s),
  nameParts: () => nameParts(s),
});
