// What the parts of the event view share: boxes, distances, colours, numbers and the DOM
// elements they make.
import * as THREE from './lib/three/three.module.js';

// The two trackers' objects share their HepRep colours, and seen along the beam one particle's
// helices fall on one circle: the upstream tracker's are drawn hollow (rings, lines with a dark
// core) so that the two stay apart without other colours.
export const isUpstream = (collection) => /(^|\/)TKU/.test(collection);

// A "0xrrggbb" colour as the numbers the view's own shaders put on the screen unchanged.
export function colourOf(text) {
  const hex = /^0x[0-9a-f]{6}$/i.test(String(text ?? '')) ? parseInt(text.slice(2), 16) : 0xc8c8c8;
  return new THREE.Color().setHex(hex, THREE.LinearSRGBColorSpace);
}

// A colour as CSS writes it.
export const cssColour = (colour) => `#${colour.getHexString(THREE.LinearSRGBColorSpace)}`;

// The collections of a type ("Tracks", "Hits") of an event that hold something.
export const collectionsOf = (ev, type) => Object.entries(ev?.[type] ?? {}).filter(([, objects]) => objects.length);

// The segments of an object of the event data: a polyline through its points, or, for an
// outline ("lines": "segments"), its points taken in pairs.
export function segmentsOf(object) {
  const out = [];
  const step = object.lines === 'segments' ? 2 : 1;
  for (let i = 0; i + 1 < object.pos.length; i += step) out.push([object.pos[i], object.pos[i + 1]]);
  return out;
}

export class Box {
  constructor() { this.lo = [Infinity, Infinity, Infinity]; this.hi = [-Infinity, -Infinity, -Infinity]; }
  add(p) { for (let i = 0; i < 3; ++i) { this.lo[i] = Math.min(this.lo[i], p[i]); this.hi[i] = Math.max(this.hi[i], p[i]); } }
  get empty() { return !(this.lo[0] <= this.hi[0]); }
  get centre() { return this.lo.map((v, i) => (v + this.hi[i]) / 2); }
  get corners() {
    const out = [];
    if (this.empty) return out;
    for (let k = 0; k < 8; ++k) out.push([0, 1, 2].map((i) => ((k >> i) & 1 ? this.hi[i] : this.lo[i])));
    return out;
  }
}

export function distanceToSegment(p, a, b) {
  const n = p.length;
  let dd = 0;
  let t = 0;
  for (let i = 0; i < n; ++i) { dd += (b[i] - a[i]) ** 2; t += (p[i] - a[i]) * (b[i] - a[i]); }
  t = dd ? Math.max(0, Math.min(1, t / dd)) : 0;
  let d = 0;
  for (let i = 0; i < n; ++i) d += (p[i] - a[i] - t * (b[i] - a[i])) ** 2;
  return Math.sqrt(d);
}

export function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

export function formatNumber(v) {
  if (!Number.isFinite(v)) return String(v);
  return Math.abs(v) >= 1e5 || (v !== 0 && Math.abs(v) < 1e-3) ? v.toExponential(4) : String(+v.toPrecision(6));
}
