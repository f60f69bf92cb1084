// The 3D event view: draws one event's tracks and hits over the detector outlines in a given
// element, with camera presets, picking, colouring and a cut by momentum. The site page and the
// live page both build on it; it knows nothing of where the events come from.
//
//   const view = createEventView(element);
//   view.addGeometry(name, '0xrrggbb', objText);   // detector outlines ("v" and "l" lines)
//   view.showEvent(event);                         // one event of the event data; frames it
//   view.setPreset('xy' | 'side' | '3d');          // camera presets, framed on the event
//
// What the view shows is also written into its DOM for scripts that check it:
//   .tavo-legend tr      one row per collection shown: data-type, data-collection, data-count
//   .tavo-selection      the picked object: data-type, data-collection, rows td.name/td.value
//   element[data-preset] the camera preset in use
//
// Its parts, each in its own module, share one state object (`s` there): view-draw.js draws
// the scene, view-camera.js places and frames the camera, view-pick.js picks, view-legend.js
// keeps the legend and the colours by momentum, view-detector.js the detector's outlines and
// labels, view-controls.js the toolbar and panels.
import * as THREE from './lib/three/three.module.js';
import { Box, collectionsOf } from './view-base.js';
import { cameraPart, followMouse } from './view-camera.js';
import { makeControls, wireControls } from './view-controls.js';
import { detectorPart } from './view-detector.js';
import { buildEvent } from './view-draw.js';
import { legendPart } from './view-legend.js';
import { pickPart } from './view-pick.js';

export { colourOf, isUpstream } from './view-base.js';
export { presets } from './view-camera.js';
export { momentumOf, scaleColour } from './view-legend.js';

// The view's state: what it draws with, the camera, the event shown and what of it is drawn.
function stateOf(root) {
  const renderer = new THREE.WebGLRenderer({ antialias: true });
  renderer.setPixelRatio(window.devicePixelRatio || 1);
  renderer.setClearColor(0x1f1f1f);
  const canvas = renderer.domElement;
  canvas.className = 'tavo-canvas';
  const s = {
    root, renderer, canvas,
    scene: new THREE.Scene(),
    geometryGroup: new THREE.Group(),
    eventGroup: new THREE.Group(),
    perspective: new THREE.PerspectiveCamera(35, 1, 1, 1e5),
    orthographic: new THREE.OrthographicCamera(-1, 1, 1, -1, 1, 1e5),
    geometryParts: [],  // {name, box, object, label}
    geometryBox: new Box(),
    // The camera: where it looks, from which direction, how much it shows.
    view: { target: new THREE.Vector3(), dir: new THREE.Vector3(0, 0, -1), up: new THREE.Vector3(0, 1, 0),
            halfHeight: 1000, ortho: true, preset: 'xy' },
    event: null,
    eventBox: new Box(),
    eventPoints: [],  // every point of the shown event, which its frame holds
    focusPoints: [],  // the tracks' points and the hits among them, which the inset holds
    drawn: [],  // what is on the screen: {type, collection, object, segments | pos, index}
    picked: null,
    hiddenCollections: new Set(),
    momenta: new Map(),  // object -> {p, pt, unit, derived}
    width: 1,
    height: 1,
    frameRequested: false,  // a frame is to be drawn
  };
  s.scene.add(s.geometryGroup, s.eventGroup);
  return s;
}

// Shows an event of the event data (null for none), framed.
function showEvent(s, next) {
  const event = next ?? null;
  Object.assign(s, { event, picked: null, eventBox: new Box(), eventPoints: [], focusPoints: [] });
  for (const type of ['Tracks', 'Hits']) {
    for (const [, objects] of collectionsOf(event, type)) {
      for (const o of objects) (type === 'Hits' ? [o.pos] : o.pos).forEach((p) => { s.eventBox.add(p); s.eventPoints.push(p); });
    }
  }
  const tracksBox = new Box();
  for (const [, objects] of collectionsOf(event, 'Tracks')) for (const o of objects) for (const p of o.pos) { tracksBox.add(p); s.focusPoints.push(p); }
  if (!tracksBox.empty) {
    const pad = tracksBox.hi.map((v, i) => 0.05 * (v - tracksBox.lo[i]) + 1);
    const inside = (p) => p.every((v, i) => v >= tracksBox.lo[i] - pad[i] && v <= tracksBox.hi[i] + pad[i]);
    for (const [, objects] of collectionsOf(event, 'Hits')) for (const o of objects) if (inside(o.pos)) s.focusPoints.push(o.pos);
  }
  s.nameParts();
  s.findMomenta();
  s.buildEvent();
  s.showLegend();
  s.showSelection();
  s.frameEvent();
}

export function createEventView(root) {
  root.classList.add('tavo-view');
  const s = stateOf(root);
  s.ui = makeControls(s);
  Object.assign(s, cameraPart(s), legendPart(s), pickPart(s), detectorPart(s), { buildEvent: () => buildEvent(s) });
  new ResizeObserver(s.resize).observe(root);
  followMouse(s);
  wireControls(s);
  s.setPreset('xy');
  s.resize();

  return {
    element: root,
    addGeometry: s.addGeometry,
    showEvent: (next) => showEvent(s, next),
    setPreset: s.setPreset,
    frameEvent: s.frameEvent,
    frameDetector: s.frameDetector,
    pickAt: s.pickAt,
    // Where an object of the shown event is on the screen (client pixels), for scripts.
    screenPosition(type, collection, index) {
      const object = s.event?.[type]?.[collection]?.[index];
      if (!object) return null;
      return s.screenOf(type === 'Hits' ? object.pos : object.pos[0]);
    },
    get preset() { return s.view.preset; },
  };
}

// Loads a site's detector outlines (the "geometry" entries of its site.json) into a view.
export async function loadSiteGeometry(view, site, base = '') {
  await Promise.all((site.geometry ?? []).map(async (part) => {
    const response = await fetch(base + part.file);
    if (!response.ok) throw new Error(`cannot load ${part.file}: HTTP ${response.status}`);
    return [part, await response.text()];
  })).then((parts) => parts.forEach(([part, text]) => view.addGeometry(part.name, part.color, text)));
}
