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
import * as THREE from './lib/three/three.module.js';

// The camera presets. `dir` points from the looked-at point to the camera.
export const presets = {
  // Along the beam, from upstream: +z goes into the screen, so x runs to the left.
  xy: { label: 'x-y', title: 'Looking downstream along the beam (x to the left, y up)',
        dir: [0, 0, -1], up: [0, 1, 0], ortho: true },
  // The beam from left to right, y up.
  side: { label: 'Side', title: 'From the side: the beam (z) to the right, y up',
          dir: [-1, 0, 0], up: [0, 1, 0], ortho: true },
  '3d': { label: '3D', title: 'In perspective, from beside and above the beam',
          dir: [-1, 0.6, -0.3], up: [0, 1, 0], ortho: false },
};

const trackWidth = 2.5;  // pixels
const hollowWidth = 6.5;  // pixels, of the upstream tracker's lines
const hitSize = 12;  // pixels

// The two trackers' objects share their HepRep colours, and seen along the beam one particle's
// helices fall on one circle: the upstream tracker's are drawn hollow (rings, lines with a dark
// core) so that the two stay apart without other colours.
export const isUpstream = (collection) => /(^|\/)TKU/.test(collection);
const coreColour = new THREE.Color(0.07, 0.07, 0.07);

// The marker size of each hit collection: a collection whose hits lie on those of an earlier
// one is drawn smaller, on top, so that both stay visible.
function markerSizes(collections) {
  const sizes = [];
  collections.forEach(([, objects], k) => {
    let size = hitSize;
    for (let j = 0; j < k; ++j) {
      const earlier = collections[j][1];
      const on = objects.some((o) => earlier.some((e) => distanceToSegment(o.pos, e.pos, e.pos) < 1));
      if (on) size = Math.min(size, sizes[j] - 5);
    }
    sizes.push(Math.max(5, size));
  });
  return sizes;
}
const highlight = new THREE.Color(1, 1, 1);

// A "0xrrggbb" colour as the numbers the view's own shaders put on the screen unchanged.
export function colourOf(text) {
  const hex = /^0x[0-9a-f]{6}$/i.test(String(text ?? '')) ? parseInt(text.slice(2), 16) : 0xc8c8c8;
  return new THREE.Color().setHex(hex, THREE.LinearSRGBColorSpace);
}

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

// Lines of a fixed width in pixels: one screen-aligned quad per segment.
const lineMaterial = (width) => new THREE.ShaderMaterial({
  uniforms: { resolution: { value: new THREE.Vector2(1, 1) }, width: { value: width } },
  vertexShader: `
    uniform vec2 resolution;
    uniform float width;
    attribute vec3 segStart;
    attribute vec3 segEnd;
    attribute vec3 segColour;
    varying vec3 vColour;
    void main() {
      vColour = segColour;
      vec4 a = projectionMatrix * modelViewMatrix * vec4(segStart, 1.0);
      vec4 b = projectionMatrix * modelViewMatrix * vec4(segEnd, 1.0);
      // An end behind the camera is moved onto the segment just in front of it.
      const float nearW = 1e-3;
      if (a.w < nearW && b.w >= nearW) a = mix(a, b, (nearW - a.w) / (b.w - a.w));
      if (b.w < nearW && a.w >= nearW) b = mix(b, a, (nearW - b.w) / (a.w - b.w));
      vec2 halfSize = resolution * 0.5;
      vec2 sa = a.xy / a.w * halfSize;
      vec2 sb = b.xy / b.w * halfSize;
      vec2 d = sb - sa;
      float len = length(d);
      vec2 along = len > 1e-6 ? d / len : vec2(1.0, 0.0);
      vec2 across = vec2(-along.y, along.x);
      vec4 p = position.x < 0.5 ? a : b;
      vec2 offset = (across * position.y + along * (position.x * 2.0 - 1.0)) * width * 0.5;
      gl_Position = vec4(p.xy + offset / halfSize * p.w, p.zw);
    }`,
  fragmentShader: `
    varying vec3 vColour;
    void main() { gl_FragColor = vec4(vColour, 1.0); }`,
  depthTest: false,
});

function fatLines(segments, width) {
  // segments: [[a, b, colour], ...] with a, b arrays of 3 numbers
  const geometry = new THREE.InstancedBufferGeometry();
  geometry.setAttribute('position', new THREE.Float32BufferAttribute(
      [0, -1, 0, 1, -1, 0, 1, 1, 0, 0, -1, 0, 1, 1, 0, 0, 1, 0], 3));
  const start = new Float32Array(segments.length * 3);
  const end = new Float32Array(segments.length * 3);
  const colour = new Float32Array(segments.length * 3);
  segments.forEach(([a, b, c], i) => {
    start.set(a, i * 3);
    end.set(b, i * 3);
    colour.set([c.r, c.g, c.b], i * 3);
  });
  geometry.setAttribute('segStart', new THREE.InstancedBufferAttribute(start, 3));
  geometry.setAttribute('segEnd', new THREE.InstancedBufferAttribute(end, 3));
  geometry.setAttribute('segColour', new THREE.InstancedBufferAttribute(colour, 3));
  geometry.instanceCount = segments.length;
  const mesh = new THREE.Mesh(geometry, lineMaterial(width));
  mesh.frustumCulled = false;
  return mesh;
}

// Round markers of a fixed size in pixels with a dark rim, so that markers on top of each
// other stay apart.
function markers(points, size, hollow = false) {
  // points: [[pos, colour], ...]
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.Float32BufferAttribute(points.flatMap(([p]) => p), 3));
  geometry.setAttribute('hitColour', new THREE.Float32BufferAttribute(points.flatMap(([, c]) => [c.r, c.g, c.b]), 3));
  const material = new THREE.ShaderMaterial({
    uniforms: { size: { value: size }, hollow: { value: hollow ? 1 : 0 } },
    vertexShader: `
      uniform float size;
      attribute vec3 hitColour;
      varying vec3 vColour;
      void main() {
        vColour = hitColour;
        gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0);
        gl_PointSize = size;
      }`,
    fragmentShader: `
      uniform float size;
      uniform float hollow;
      varying vec3 vColour;
      void main() {
        float r = length(gl_PointCoord * 2.0 - 1.0) * size * 0.5;
        if (r > size * 0.5) discard;
        if (hollow > 0.5 && r < size * 0.5 - 3.5) discard;
        gl_FragColor = vec4(r > size * 0.5 - 1.2 ? vColour * 0.2 : vColour, 1.0);
      }`,
    depthTest: false,
  });
  const object = new THREE.Points(geometry, material);
  object.frustumCulled = false;
  return object;
}

// The segments of an object of the event data: a polyline through its points, or, for an
// outline ("lines": "segments"), its points taken in pairs.
function segmentsOf(object) {
  const out = [];
  const step = object.lines === 'segments' ? 2 : 1;
  for (let i = 0; i + 1 < object.pos.length; i += step) out.push([object.pos[i], object.pos[i + 1]]);
  return out;
}

class Box {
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

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

// Keys of an object that say how it is drawn rather than what it is.
const drawingKeys = new Set(['pos', 'color', 'type', 'lines']);

function formatNumber(v) {
  if (!Number.isFinite(v)) return String(v);
  return Math.abs(v) >= 1e5 || (v !== 0 && Math.abs(v) < 1e-3) ? v.toExponential(4) : String(+v.toPrecision(6));
}

export function createEventView(root) {
  root.classList.add('tavo-view');
  const renderer = new THREE.WebGLRenderer({ antialias: true });
  renderer.setPixelRatio(window.devicePixelRatio || 1);
  renderer.setClearColor(0x1f1f1f);
  const canvas = renderer.domElement;
  canvas.className = 'tavo-canvas';

  const toolbar = element('div', 'tavo-toolbar');
  const presetButtons = {};
  for (const [name, preset] of Object.entries(presets)) {
    const b = element('button', 'tavo-preset', preset.label);
    b.type = 'button';
    b.title = preset.title;
    b.dataset.preset = name;
    b.addEventListener('click', () => setPreset(name));
    presetButtons[name] = b;
    toolbar.append(b);
  }
  const frameButton = element('button', 'tavo-frame', 'Event');
  frameButton.type = 'button';
  frameButton.title = 'Frame the event (E)';
  const detectorButton = element('button', 'tavo-frame-detector', 'Detector');
  detectorButton.type = 'button';
  detectorButton.title = 'Frame the whole detector (D)';
  const option = (text, title) => {
    const label = element('label', 'tavo-option');
    const box = element('input');
    box.type = 'checkbox';
    label.title = title;
    label.append(box, text);
    toolbar.append(label);
    return box;
  };
  toolbar.append(frameButton, detectorButton);
  const showDetector = option('detector', 'Draw the detector outlines');
  showDetector.checked = true;
  const byMomentum = option('colour by |p|', 'Colour tracks and hits by their momentum');
  const cut = element('span', 'tavo-cut');
  const cutMin = element('input');
  const cutMax = element('input');
  for (const [input, text] of [[cutMin, 'min'], [cutMax, 'max']]) {
    input.type = 'number';
    input.step = 'any';
    input.min = '0';
    input.placeholder = text;
    input.className = `tavo-cut-${text}`;
  }
  cut.title = 'Show only what has |p| in this range; what has no momentum stays';
  cut.append('|p| ', cutMin, ' to ', cutMax);
  toolbar.append(cut);

  const legend = element('aside', 'tavo-legend');
  const legendTable = element('table');
  legendTable.append(element('tbody'));
  const legendNotes = element('div', 'tavo-notes');
  const scale = element('div', 'tavo-scale');
  scale.hidden = true;
  legend.append(element('h2', '', 'Collections'), legendTable, scale, legendNotes);
  const selection = element('aside', 'tavo-selection');
  selection.hidden = true;
  const message = element('div', 'tavo-message');
  message.hidden = true;
  const labels = element('div', 'tavo-labels');
  const viewName = element('div', 'tavo-view-name');
  const insetBox = element('div', 'tavo-inset');
  const insetCaption = element('span', 'tavo-inset-caption');
  insetBox.append(insetCaption);
  insetBox.hidden = true;
  root.append(canvas, labels, viewName, insetBox, toolbar, legend, selection, message);

  const scene = new THREE.Scene();
  const geometryGroup = new THREE.Group();
  const eventGroup = new THREE.Group();
  scene.add(geometryGroup, eventGroup);
  const perspective = new THREE.PerspectiveCamera(35, 1, 1, 1e5);
  const orthographic = new THREE.OrthographicCamera(-1, 1, 1, -1, 1, 1e5);

  const geometryParts = [];  // {name, box, object, label}
  const geometryBox = new Box();
  // The camera: where it looks, from which direction, how much it shows.
  const view = { target: new THREE.Vector3(), dir: new THREE.Vector3(0, 0, -1), up: new THREE.Vector3(0, 1, 0),
                 halfHeight: 1000, ortho: true, preset: 'xy' };
  let event = null;
  let eventBox = new Box();
  let eventPoints = [];  // every point of the shown event, which its frame holds
  let focusPoints = [];  // the tracks' points and the hits among them, which the inset holds
  let drawn = [];  // what is on the screen: {type, collection, object, segments | pos, index}
  let picked = null;
  const hiddenCollections = new Set();
  let width = 1;
  let height = 1;

  const camera = () => (view.ortho ? orthographic : perspective);
  const sceneRadius = (target = view.target) => {
    const box = new Box();
    for (const b of [geometryBox, eventBox]) if (!b.empty) { box.add(b.lo); box.add(b.hi); }
    if (box.empty) return 1000;
    return Math.max(100, Math.hypot(...box.hi.map((v, i) => v - box.lo[i])) / 2 + new THREE.Vector3(...box.centre).distanceTo(target));
  };

  // Places the camera for the view, or for the inset (its target and halfHeight, the view's
  // directions) on an area of w by h pixels.
  function placeCamera(at = view, w = width, h = height) {
    const aspect = w / h;
    const radius = sceneRadius(at.target);
    if (view.ortho) {
      Object.assign(orthographic, { left: -at.halfHeight * aspect, right: at.halfHeight * aspect,
                                    top: at.halfHeight, bottom: -at.halfHeight, near: 1, far: 4 * radius + 10 });
      orthographic.position.copy(at.target).addScaledVector(view.dir, 2 * radius + 5);
    } else {
      const distance = at.halfHeight / Math.tan(THREE.MathUtils.degToRad(perspective.fov / 2));
      perspective.aspect = aspect;
      perspective.near = Math.max(distance / 1000, 0.1);
      perspective.far = distance + 4 * radius + 10;
      perspective.position.copy(at.target).addScaledVector(view.dir, distance);
    }
    const c = camera();
    c.up.copy(view.up);
    c.lookAt(at.target);
    c.updateProjectionMatrix();
    c.updateMatrixWorld();
  }

  let frameRequested = false;
  function redraw() {
    if (frameRequested) return;
    frameRequested = true;
    requestAnimationFrame(() => {
      frameRequested = false;
      const ratio = renderer.getPixelRatio();
      const draw = (at, x, y, w, h) => {
        placeCamera(at, w, h);
        renderer.setViewport(x, height - y - h, w, h);
        renderer.setScissor(x, height - y - h, w, h);
        scene.traverse((o) => {
          if (o.material?.uniforms?.resolution) o.material.uniforms.resolution.value.set(w * ratio, h * ratio);
          if (o.material?.uniforms?.size) o.material.uniforms.size.value = o.userData.size * ratio;
          if (o.material?.uniforms?.width) o.material.uniforms.width.value = o.userData.width * ratio;
        });
        renderer.clear();
        renderer.render(scene, camera());
      };
      renderer.setScissorTest(true);
      draw(view, 0, 0, width, height);
      const inset = insetView();
      insetBox.hidden = !inset;
      if (inset) {
        renderer.setClearColor(0x141414);
        draw(inset, ...inset.rect);
        renderer.setClearColor(0x1f1f1f);
        Object.assign(insetBox.style, { left: `${inset.rect[0]}px`, top: `${inset.rect[1]}px`,
                                        width: `${inset.rect[2]}px`, height: `${inset.rect[3]}px` });
        insetCaption.textContent = inset.caption;
      }
      placeCamera();
      placeLabels();
    });
  }

  function resize() {
    width = Math.max(1, root.clientWidth);
    height = Math.max(1, root.clientHeight);
    renderer.setSize(width, height, false);
    canvas.style.width = `${width}px`;
    canvas.style.height = `${height}px`;
    redraw();
  }
  new ResizeObserver(resize).observe(root);

  // Where a point is on the screen, in client pixels, or null when it is behind the camera.
  function screenOf(p) {
    placeCamera();
    const v = new THREE.Vector3(p[0], p[1], p[2]).project(camera());
    if (v.z < -1 || v.z > 1) return null;
    const rect = canvas.getBoundingClientRect();
    return [rect.left + ((v.x + 1) / 2) * rect.width, rect.top + ((1 - v.y) / 2) * rect.height];
  }

  // Turns the camera to look at points from the preset's direction, the points filling the part
  // of the view that the toolbar and the legend leave free.
  // Where the camera looks and how much it shows so that the points fill the free part of an
  // area: {width, height} with margins {left, top, right, bottom}, in pixels.
  function fit(points, { width, height, left, top, right: right_, bottom }) {
    const right = new THREE.Vector3().crossVectors(view.up, view.dir).normalize();
    const axes = [right, view.up, view.dir];
    const coords = points.map((p) => { const v = new THREE.Vector3(...p); return axes.map((a) => v.dot(a)); });
    const range = (k) => coords.reduce(([lo, hi], c) => [Math.min(lo, c[k]), Math.max(hi, c[k])], [Infinity, -Infinity]);
    const freeWidth = Math.max(width - left - right_, width / 3);
    const freeHeight = Math.max(height - top - bottom, height / 3);
    const [u, v, w] = [0, 1, 2].map(range);
    const mid = ([lo, hi]) => (lo + hi) / 2;
    let [uc, vc] = [mid(u), mid(v)];
    const wc = mid(w);
    const margin = 1.08;
    let halfHeight;
    if (view.ortho) {
      const perPixel = Math.max((u[1] - u[0]) / freeWidth, (v[1] - v[0]) / freeHeight, 1e-3) * margin;
      halfHeight = (perPixel * height) / 2;
    } else {
      // Step the camera's distance until the points' projection fits, each point at its depth.
      const tanV = Math.tan(THREE.MathUtils.degToRad(perspective.fov / 2));
      const freeTanW = (2 * tanV * freeWidth) / height;
      const freeTanH = (2 * tanV * freeHeight) / height;
      const nearest = w[1] - wc;
      let distance = nearest + Math.max(u[1] - u[0], v[1] - v[0], 1) / tanV;
      for (let i = 0; i < 6; ++i) {
        let [su, sv] = [[Infinity, -Infinity], [Infinity, -Infinity]];
        for (const c of coords) {
          const depth = Math.max(distance - (c[2] - wc), 1e-3);
          const x = (c[0] - uc) / depth;
          const y = (c[1] - vc) / depth;
          su = [Math.min(su[0], x), Math.max(su[1], x)];
          sv = [Math.min(sv[0], y), Math.max(sv[1], y)];
        }
        uc += mid(su) * distance;
        vc += mid(sv) * distance;
        const k = Math.max((su[1] - su[0]) / freeTanW, (sv[1] - sv[0]) / freeTanH, 1e-6) * margin;
        distance = Math.max(nearest + 1, distance * k);
      }
      halfHeight = distance * tanV;
    }
    const scale = (2 * halfHeight) / height;
    const dx = (Math.min(left, width - freeWidth - right_) - right_) / 2;
    const dy = (top - bottom) / 2;
    const target = new THREE.Vector3().addScaledVector(right, uc).addScaledVector(view.up, vc).addScaledVector(view.dir, wc)
        .addScaledVector(right, -dx * scale).addScaledVector(view.up, dy * scale);
    return { target, halfHeight };
  }

  // Turns the camera to show the points in the part of the view that the toolbar, the legend
  // and the inset leave free.
  function frame(points) {
    if (!points.length) return;
    const inset = insetView(false);
    const placed = fit(points, {
      width, height, left: legend.hidden ? 10 : legend.offsetLeft + legend.offsetWidth + 10,
      top: toolbar.offsetTop + toolbar.offsetHeight + 8, right: 10,
      bottom: inset ? height - inset.rect[1] + 8 : 28 });
    view.target.copy(placed.target);
    view.halfHeight = placed.halfHeight;
    redraw();
  }

  // From the side and in 3D a whole event of a long beam line is thin: when its tracks lie in a
  // short stretch of it, an inset below shows that stretch, framed on the tracks and what lies
  // along them, while the view above keeps the whole event.
  function insetView(placed = true) {
    if (view.preset === 'xy' || !focusPoints.length || eventPoints.length === focusPoints.length) return null;
    const right = new THREE.Vector3().crossVectors(view.up, view.dir).normalize();
    const extent = (points) => {
      let [lo, hi] = [Infinity, -Infinity];
      for (const p of points) { const d = right.x * p[0] + right.y * p[1] + right.z * p[2]; lo = Math.min(lo, d); hi = Math.max(hi, d); }
      return hi - lo;
    };
    if (extent(focusPoints) > 0.5 * extent(eventPoints)) return null;
    const h = Math.round(Math.min(height * 0.42, 320));
    const rect = [10, height - h - 34, width - 20, h];
    const zs = focusPoints.map((p) => p[2]);
    const caption = `the tracks' stretch, z ${formatNumber(Math.min(...zs) / 1000)} to ${formatNumber(Math.max(...zs) / 1000)} m`;
    if (!placed) return { rect, caption };
    return { rect, caption, ...fit(focusPoints, { width: rect[2], height: rect[3], left: 8, top: 22, right: 8, bottom: 8 }) };
  }

  function setPreset(name) {
    const preset = presets[name] ?? presets.xy;
    view.preset = presets[name] ? name : 'xy';
    view.dir.set(...preset.dir).normalize();
    view.up.set(...preset.up);
    view.up.addScaledVector(view.dir, -view.up.dot(view.dir)).normalize();
    view.ortho = preset.ortho;
    root.dataset.preset = view.preset;
    for (const [n, b] of Object.entries(presetButtons)) b.classList.toggle('active', n === view.preset);
    viewName.textContent = preset.title;
    frameEvent();
  }

  const frameEvent = () => frame(eventPoints.length ? eventPoints : geometryBox.corners);
  const frameDetector = () => frame(geometryBox.empty ? eventPoints : geometryBox.corners);

  // --- the detector --------------------------------------------------------------------
  function addGeometry(name, colour, objText) {
    const vertices = [];
    const positions = [];
    const box = new Box();
    for (const line of objText.split('\n')) {
      const f = line.trim().split(/\s+/);
      if (f[0] === 'v') {
        const p = f.slice(1, 4).map(Number);
        vertices.push(p);
        box.add(p);
      } else if (f[0] === 'l') {
        const ids = f.slice(1).map((s) => parseInt(s, 10) - 1);
        for (let i = 0; i + 1 < ids.length; ++i) {
          const a = vertices[ids[i]];
          const b = vertices[ids[i + 1]];
          if (a && b) positions.push(...a, ...b);
        }
      }
    }
    if (!positions.length) return;
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute('position', new THREE.Float32BufferAttribute(positions, 3));
    const object = new THREE.LineSegments(geometry, new THREE.LineBasicMaterial({ color: new THREE.Color(parseInt(String(colour).slice(2), 16) || 0xc8c8c8) }));
    object.name = name;
    geometryGroup.add(object);
    geometryBox.add(box.lo);
    geometryBox.add(box.hi);
    const short = name.split('/').pop();
    const label = element('span', 'tavo-label', short);
    label.style.color = `#${colourOf(colour).getHexString(THREE.LinearSRGBColorSpace)}`;
    labels.append(label);
    geometryParts.push({ name, box, object, label });
    redraw();
  }

  // Names the detector parts where they are, the outermost first; a label that would cover
  // another is left out.
  function placeLabels() {
    const taken = [];
    const outer = geometryParts.filter((p) => !geometryParts.some((q) => q !== p && p.name.startsWith(`${q.name}/`)));
    for (const part of geometryParts) {
      const label = part.label;
      label.hidden = true;
      if (!showDetector.checked || !outer.includes(part) || outer.length > 20) continue;
      const c = part.box.centre;
      const s = screenOf([c[0], part.box.hi[1], c[2]]);
      if (!s) continue;
      const rect = canvas.getBoundingClientRect();
      const x = s[0] - rect.left;
      const y = s[1] - rect.top;
      const w = 8 * part.label.textContent.length + 8;
      const box = [x - w / 2, y - 20, x + w / 2, y];
      if (box[0] < 0 || box[2] > width || box[1] < 40 || box[3] > height) continue;
      if (taken.some((t) => box[0] < t[2] && t[0] < box[2] && box[1] < t[3] && t[1] < box[3])) continue;
      taken.push(box);
      label.hidden = false;
      label.style.transform = `translate(${Math.round(x - w / 2)}px, ${Math.round(y - 20)}px)`;
    }
  }

  // A detector part whose type name is not the name its objects carry in the event (a tracker
  // type "Tracker0" whose hits are "TKU...") is labelled with both, once the event shows which.
  function nameParts() {
    const centres = new Map();  // detector name of event collections -> z of their points
    for (const type of ['Tracks', 'Hits']) {
      for (const [collection, objects] of collectionsOf(event, type)) {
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

  // --- the event --------------------------------------------------------------------------
  const momenta = new Map();  // object -> {p, pt, unit, derived}
  const collectionsOf = (ev, type) => Object.entries(ev?.[type] ?? {}).filter(([, objects]) => objects.length);
  const unitOf = (collection, key) => event?.units?.[collection]?.[key] ?? '';

  // Every object's momentum: its own, or for a track without one the median of the hits
  // with momentum that lie on it.
  function findMomenta() {
    momenta.clear();
    const carriers = [];
    for (const [collection, objects] of collectionsOf(event, 'Hits')) {
      for (const o of objects) {
        const m = momentumOf(o);
        if (!m) continue;
        const entry = { ...m, unit: unitOf(collection, m.unitKey), derived: false };
        momenta.set(o, entry);
        carriers.push([o.pos, entry]);
      }
    }
    for (const [collection, objects] of collectionsOf(event, 'Tracks')) {
      for (const o of objects) {
        const m = momentumOf(o);
        if (m) {
          momenta.set(o, { ...m, unit: unitOf(collection, m.unitKey), derived: false });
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

  function momentumRange() {
    let lo = Infinity;
    let hi = -Infinity;
    for (const m of momenta.values()) { lo = Math.min(lo, m.p); hi = Math.max(hi, m.p); }
    return lo <= hi ? [lo, hi] : null;
  }

  const cutValue = (input) => (input.value === '' || !Number.isFinite(Number(input.value)) ? null : Number(input.value));
  function passesCut(object) {
    const m = momenta.get(object);
    if (!m) return true;
    const lo = cutValue(cutMin);
    const hi = cutValue(cutMax);
    return (lo === null || m.p >= lo) && (hi === null || m.p <= hi);
  }

  function buildEvent() {
    for (const o of [...eventGroup.children]) {
      o.geometry.dispose();
      o.material.dispose();
      eventGroup.remove(o);
    }
    drawn = [];
    if (!event) return;
    const range = momentumRange();
    const colourFor = (object) => {
      if (!byMomentum.checked) return colourOf(object.color);
      const m = momenta.get(object);
      if (!m || !range) return colourOf('0x808080');
      // One momentum for all (to rounding) is the middle of the scale.
      const spread = range[1] - range[0];
      return scaleColour(spread > 1e-6 * range[1] ? (m.p - range[0]) / spread : 0.5);
    };
    const segments = [];
    const hollow = [];
    const cores = [];
    const halo = [];
    for (const [collection, objects] of collectionsOf(event, 'Tracks')) {
      if (hiddenCollections.has(`Tracks\n${collection}`)) continue;
      objects.forEach((object, index) => {
        if (!passesCut(object)) return;
        const colour = colourFor(object);
        const own = segmentsOf(object);
        // A hollow line is wider and below the solid ones: where the two coincide, the solid
        // line runs inside the hollow one.
        if (isUpstream(collection)) {
          for (const [a, b] of own) hollow.push([a, b, colour]);
          for (const [a, b] of own) cores.push([a, b, coreColour]);
        } else {
          for (const [a, b] of own) segments.push([a, b, colour]);
        }
        if (picked?.object === object) for (const [a, b] of own) halo.push([a, b, highlight]);
        drawn.push({ type: 'Tracks', collection, object, index, segments: own });
      });
    }
    if (halo.length) eventGroup.add(Object.assign(fatLines(halo, hollowWidth + 3), { userData: { width: hollowWidth + 3 }, renderOrder: 19 }));
    const lines = (list, width, order) => {
      if (list.length) eventGroup.add(Object.assign(fatLines(list, width), { userData: { width }, renderOrder: order }));
    };
    lines(hollow, hollowWidth, 20);  // below the hits, which stay visible on them
    lines(cores, hollowWidth - 3.4, 20.5);
    lines(segments, trackWidth, 50);
    const sizes = markerSizes(collectionsOf(event, 'Hits'));
    collectionsOf(event, 'Hits').forEach(([collection, objects], k) => {
      if (hiddenCollections.has(`Hits\n${collection}`)) return;
      const size = sizes[k];
      const order = 40 - size;  // the larger markers first, the tracks over them all
      const points = [];
      objects.forEach((object, index) => {
        if (!passesCut(object)) return;
        points.push([object.pos, colourFor(object)]);
        drawn.push({ type: 'Hits', collection, object, index, pos: object.pos });
        if (picked?.object === object) {
          eventGroup.add(Object.assign(markers([[object.pos, highlight]], size + 6), { userData: { size: size + 6 }, renderOrder: order - 0.5 }));
        }
      });
      if (points.length) eventGroup.add(Object.assign(markers(points, size, isUpstream(collection)), { userData: { size }, renderOrder: order }));
    });
    redraw();
  }

  function showLegend() {
    const rows = [];
    for (const type of ['Tracks', 'Hits']) {
      for (const [collection, objects] of collectionsOf(event, type)) {
        const key = `${type}\n${collection}`;
        const row = element('tr');
        row.dataset.type = type;
        row.dataset.collection = collection;
        row.dataset.count = String(objects.length);
        const toggle = element('input');
        toggle.type = 'checkbox';
        toggle.checked = !hiddenCollections.has(key);
        toggle.title = `Show ${collection}`;
        toggle.addEventListener('change', () => {
          if (toggle.checked) hiddenCollections.delete(key);
          else hiddenCollections.add(key);
          buildEvent();
        });
        const name = element('td', 'name');
        const swatches = element('span', 'swatches');
        // One swatch for each colour of the collection's objects, the first few.
        for (const colour of [...new Set(objects.map((o) => String(o.color)))].slice(0, 4)) {
          const swatch = element('span', `swatch${type === 'Tracks' ? ' line' : ''}${isUpstream(collection) ? ' hollow' : ''}`);
          swatch.style.setProperty('--colour', `#${colourOf(colour).getHexString(THREE.LinearSRGBColorSpace)}`);
          swatches.append(swatch);
        }
        name.append(toggle, swatches, collection);
        name.title = collection;
        const shown = objects.filter(passesCut).length;
        row.append(name, element('td', 'count', shown === objects.length ? String(objects.length) : `${shown} of ${objects.length}`));
        rows.push(row);
      }
    }
    legendTable.tBodies[0].replaceChildren(...rows);
    const notes = [];
    if (event?.hidden) notes.push(`${event.hidden} objects hidden by the file (Visibility false)`);
    if (event?.skipped) notes.push(`${event.skipped} objects not shown: a coordinate not finite or beyond 1e9 mm`);
    const key = rows.some((r) => isUpstream(r.dataset.collection))
      ? [element('p', 'key', 'hollow: the upstream tracker (TKU)')] : [];
    legendNotes.replaceChildren(...key, ...notes.map((n) => element('p', '', n)));
    const range = momentumRange();
    scale.hidden = !byMomentum.checked;
    if (byMomentum.checked) {
      const unit = [...momenta.values()].find((m) => m.unit)?.unit ?? '';
      const bar = element('span', 'bar');
      bar.style.background = `linear-gradient(to right, ${scaleStops.map((c) => `#${c.getHexString(THREE.LinearSRGBColorSpace)}`).join(', ')})`;
      scale.replaceChildren(range
        ? element('span', '', `|p| ${formatNumber(range[0])}`)
        : element('span', '', 'nothing here has a momentum'));
      if (range) scale.append(bar, element('span', '', `${formatNumber(range[1])} ${unit}`), element('div', 'none', 'grey: no momentum'));
    }
    legend.hidden = rows.length === 0;
    const empty = !event || rows.length === 0;
    message.hidden = !empty;
    message.textContent = empty
      ? `This event has nothing to show${event?.hidden ? ` (${event.hidden} objects hidden by the file)` : ''}.` : '';
  }

  function showSelection() {
    selection.hidden = !picked;
    if (!picked) return;
    const { type, collection, object } = picked;
    selection.dataset.type = type;
    selection.dataset.collection = collection;
    const values = [];
    if (type === 'Hits') values.push(['x, y, z', `${object.pos.map(formatNumber).join(', ')} mm`]);
    else values.push(['points', String(object.pos.length)]);
    const m = momenta.get(object);
    if (m) {
      const unit = m.unit ? ` ${m.unit}` : '';
      const from = m.derived ? ' (of its hits)' : '';
      values.push([`|p|${from}`, `${formatNumber(m.p)}${unit}`], [`pT${from}`, `${formatNumber(m.pt)}${unit}`]);
    }
    for (const [key, value] of Object.entries(object)) {
      if (drawingKeys.has(key) || !['string', 'number'].includes(typeof value)) continue;
      const unit = unitOf(collection, key);
      values.push([key, unit ? `${value} ${unit}` : String(value)]);
    }
    const panel = element('table');
    panel.append(element('tbody'));
    panel.tBodies[0].append(...values.map(([name, value]) => {
      const row = element('tr');
      row.append(element('td', 'name', name), element('td', 'value', value));
      return row;
    }));
    selection.replaceChildren(element('h2', '', 'Picked'),
                              element('p', '', `${collection} (${type === 'Tracks' ? 'track' : 'hit'})`), panel);
  }

  function showEvent(next) {
    event = next ?? null;
    picked = null;
    eventBox = new Box();
    eventPoints = [];
    focusPoints = [];
    for (const type of ['Tracks', 'Hits']) {
      for (const [, objects] of collectionsOf(event, type)) {
        for (const o of objects) (type === 'Hits' ? [o.pos] : o.pos).forEach((p) => { eventBox.add(p); eventPoints.push(p); });
      }
    }
    const tracksBox = new Box();
    for (const [, objects] of collectionsOf(event, 'Tracks')) for (const o of objects) for (const p of o.pos) { tracksBox.add(p); focusPoints.push(p); }
    if (!tracksBox.empty) {
      const pad = tracksBox.hi.map((v, i) => 0.05 * (v - tracksBox.lo[i]) + 1);
      const inside = (p) => p.every((v, i) => v >= tracksBox.lo[i] - pad[i] && v <= tracksBox.hi[i] + pad[i]);
      for (const [, objects] of collectionsOf(event, 'Hits')) for (const o of objects) if (inside(o.pos)) focusPoints.push(o.pos);
    }
    nameParts();
    findMomenta();
    buildEvent();
    showLegend();
    showSelection();
    frameEvent();
  }

  // --- picking ------------------------------------------------------------------------------
  function pickAt(x, y) {
    let best = null;
    const consider = (d, entry) => { if (d <= 10 && (!best || d < best.d)) best = { d, entry }; };
    for (const entry of drawn) {
      if (entry.pos) {
        const s = screenOf(entry.pos);
        if (s) consider(Math.hypot(s[0] - x, s[1] - y), entry);
        continue;
      }
      for (const [a, b] of entry.segments) {
        const sa = screenOf(a);
        const sb = screenOf(b);
        // A hit wins over a track that passes as close: hits sit on tracks.
        if (sa && sb) consider(distanceToSegment([x, y], sa, sb) + 4, entry);
      }
    }
    picked = best ? best.entry : null;
    buildEvent();
    showSelection();
    return picked;
  }

  // --- mouse and keys -----------------------------------------------------------------------
  let drag = null;
  canvas.addEventListener('contextmenu', (e) => e.preventDefault());
  canvas.addEventListener('pointerdown', (e) => {
    drag = { x: e.clientX, y: e.clientY, startX: e.clientX, startY: e.clientY, pan: e.button !== 0 || e.shiftKey };
    canvas.setPointerCapture(e.pointerId);
  });
  canvas.addEventListener('pointermove', (e) => {
    if (!drag) return;
    const dx = e.clientX - drag.x;
    const dy = e.clientY - drag.y;
    drag.x = e.clientX;
    drag.y = e.clientY;
    const right = new THREE.Vector3().crossVectors(view.up, view.dir).normalize();
    if (drag.pan) {
      const perPixel = (2 * view.halfHeight) / height;
      view.target.addScaledVector(right, -dx * perPixel).addScaledVector(view.up, dy * perPixel);
    } else {
      // Turn about the screen's vertical and horizontal axes through the looked-at point.
      const turn = new THREE.Quaternion().setFromAxisAngle(view.up, -dx * 0.008)
          .multiply(new THREE.Quaternion().setFromAxisAngle(right, -dy * 0.008));
      view.dir.applyQuaternion(turn).normalize();
      view.up.applyQuaternion(turn).normalize();
    }
    redraw();
  });
  canvas.addEventListener('pointerup', (e) => {
    const click = drag && Math.hypot(e.clientX - drag.startX, e.clientY - drag.startY) <= 4;
    drag = null;
    if (click && e.button === 0) pickAt(e.clientX, e.clientY);
  });
  canvas.addEventListener('wheel', (e) => {
    e.preventDefault();
    // Zoom about the point under the cursor.
    const rect = canvas.getBoundingClientRect();
    const factor = Math.exp(Math.sign(e.deltaY) * 0.15);
    const right = new THREE.Vector3().crossVectors(view.up, view.dir).normalize();
    const perPixel = (2 * view.halfHeight) / height;
    const ox = (e.clientX - rect.left - width / 2) * perPixel;
    const oy = (height / 2 - (e.clientY - rect.top)) * perPixel;
    view.target.addScaledVector(right, ox * (1 - factor)).addScaledVector(view.up, oy * (1 - factor));
    view.halfHeight *= factor;
    redraw();
  }, { passive: false });
  frameButton.addEventListener('click', frameEvent);
  detectorButton.addEventListener('click', frameDetector);
  showDetector.addEventListener('change', () => { geometryGroup.visible = showDetector.checked; redraw(); });
  byMomentum.addEventListener('change', () => { buildEvent(); showLegend(); });
  for (const input of [cutMin, cutMax]) {
    input.addEventListener('input', () => {
      if (picked && !passesCut(picked.object)) { picked = null; showSelection(); }
      buildEvent();
      showLegend();
    });
  }

  setPreset('xy');
  resize();

  return {
    element: root,
    addGeometry,
    showEvent,
    setPreset,
    frameEvent,
    frameDetector,
    pickAt,
    // Where an object of the shown event is on the screen (client pixels), for scripts.
    screenPosition(type, collection, index) {
      const object = event?.[type]?.[collection]?.[index];
      if (!object) return null;
      return screenOf(type === 'Hits' ? object.pos : object.pos[0]);
    },
    get preset() { return view.preset; },
  };
}

function distanceToSegment(p, a, b) {
  const n = p.length;
  let dd = 0;
  let t = 0;
  for (let i = 0; i < n; ++i) { dd += (b[i] - a[i]) ** 2; t += (p[i] - a[i]) * (b[i] - a[i]); }
  t = dd ? Math.max(0, Math.min(1, t / dd)) : 0;
  let d = 0;
  for (let i = 0; i < n; ++i) d += (p[i] - a[i] - t * (b[i] - a[i])) ** 2;
  return Math.sqrt(d);
}

// Loads a site's detector outlines (the "geometry" entries of its site.json) into a view.
export async function loadSiteGeometry(view, site, base = '') {
  await Promise.all((site.geometry ?? []).map(async (part) => {
    const response = await fetch(base + part.file);
    if (!response.ok) throw new Error(`cannot load ${part.file}: HTTP ${response.status}`);
    return [part, await response.text()];
  })).then((parts) => parts.forEach(([part, text]) => view.addGeometry(part.name, part.color, text)));
}
