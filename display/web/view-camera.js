// The event view's camera: the presets, framing the event or the detector in the part of the
// view the panels leave free, the inset of the tracks' stretch, drawing the frame, and turning,
// panning and zooming with the mouse.
import * as THREE from './lib/three/three.module.js';
import { Box, formatNumber } from './view-base.js';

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

const rightOf = (view) => new THREE.Vector3().crossVectors(view.up, view.dir).normalize();

// Where the camera looks and how much it shows so that the points fill the free part of an
// area: {width, height} with margins {left, top, right, bottom}, in pixels; in perspective
// the camera's distance is stepped until the points' projection fits, each point at its depth.
function fit(view, fov, points, { width, height, left, top, right: right_, bottom }) {
  const right = rightOf(view);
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
    const tanV = Math.tan(THREE.MathUtils.degToRad(fov / 2));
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

const camera = (s) => (s.view.ortho ? s.orthographic : s.perspective);
const sceneRadius = (s, target = s.view.target) => {
  const box = new Box();
  for (const b of [s.geometryBox, s.eventBox]) if (!b.empty) { box.add(b.lo); box.add(b.hi); }
  if (box.empty) return 1000;
  return Math.max(100, Math.hypot(...box.hi.map((v, i) => v - box.lo[i])) / 2 + new THREE.Vector3(...box.centre).distanceTo(target));
};

// Places the camera for the view, or for the inset (its target and halfHeight, the view's
// directions) on an area of w by h pixels.
function placeCamera(s, at = s.view, w = s.width, h = s.height) {
  const { view, perspective, orthographic } = s;
  const aspect = w / h;
  const radius = sceneRadius(s, at.target);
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
  const c = camera(s);
  c.up.copy(view.up);
  c.lookAt(at.target);
  c.updateProjectionMatrix();
  c.updateMatrixWorld();
}

// Draws the scene seen from `at` on an area of the canvas, the lines' and markers' sizes in
// device pixels.
function drawArea(s, at, x, y, w, h) {
  const { renderer } = s;
  const ratio = renderer.getPixelRatio();
  placeCamera(s, at, w, h);
  renderer.setViewport(x, s.height - y - h, w, h);
  renderer.setScissor(x, s.height - y - h, w, h);
  s.scene.traverse((o) => {
    if (o.material?.uniforms?.resolution) o.material.uniforms.resolution.value.set(w * ratio, h * ratio);
    if (o.material?.uniforms?.size) o.material.uniforms.size.value = o.userData.size * ratio;
    if (o.material?.uniforms?.width) o.material.uniforms.width.value = o.userData.width * ratio;
  });
  renderer.clear();
  renderer.render(s.scene, camera(s));
}

function redraw(s) {
  const { view, renderer, ui } = s;
  if (s.frameRequested) return;
  s.frameRequested = true;
  requestAnimationFrame(() => {
    s.frameRequested = false;
    renderer.setScissorTest(true);
    drawArea(s, view, 0, 0, s.width, s.height);
    const inset = insetView(s);
    ui.insetBox.hidden = !inset;
    if (inset) {
      renderer.setClearColor(0x141414);
      drawArea(s, inset, ...inset.rect);
      renderer.setClearColor(0x1f1f1f);
      Object.assign(ui.insetBox.style, { left: `${inset.rect[0]}px`, top: `${inset.rect[1]}px`,
                                         width: `${inset.rect[2]}px`, height: `${inset.rect[3]}px` });
      ui.insetCaption.textContent = inset.caption;
    }
    placeCamera(s);
    s.placeLabels();
  });
}

function resize(s) {
  const { renderer } = s;
  s.width = Math.max(1, s.root.clientWidth);
  s.height = Math.max(1, s.root.clientHeight);
  renderer.setSize(s.width, s.height, false);
  s.canvas.style.width = `${s.width}px`;
  s.canvas.style.height = `${s.height}px`;
  redraw(s);
}

// Where a point is on the screen, in client pixels, or null when it is behind the camera.
function screenOf(s, p) {
  placeCamera(s);
  const v = new THREE.Vector3(p[0], p[1], p[2]).project(camera(s));
  if (v.z < -1 || v.z > 1) return null;
  const rect = s.canvas.getBoundingClientRect();
  return [rect.left + ((v.x + 1) / 2) * rect.width, rect.top + ((1 - v.y) / 2) * rect.height];
}

// Turns the camera to show the points in the part of the view that the toolbar, the legend
// and the inset leave free.
function frame(s, points) {
  const { view, perspective, ui } = s;
  if (!points.length) return;
  const inset = insetView(s, false);
  const { legend, toolbar } = ui;
  const placed = fit(view, perspective.fov, points, {
    width: s.width, height: s.height, left: legend.hidden ? 10 : legend.offsetLeft + legend.offsetWidth + 10,
    top: toolbar.offsetTop + toolbar.offsetHeight + 8, right: 10,
    bottom: inset ? s.height - inset.rect[1] + 8 : 28 });
  view.target.copy(placed.target);
  view.halfHeight = placed.halfHeight;
  redraw(s);
}

// From the side and in 3D a whole event of a long beam line is thin: when its tracks lie in a
// short stretch of it, an inset below shows that stretch, framed on the tracks and what lies
// along them, while the view above keeps the whole event.
function insetView(s, placed = true) {
  const { view, perspective, focusPoints, eventPoints, width, height } = s;
  if (view.preset === 'xy' || !focusPoints.length || eventPoints.length === focusPoints.length) return null;
  const right = rightOf(view);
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
  return { rect, caption, ...fit(view, perspective.fov, focusPoints, { width: rect[2], height: rect[3], left: 8, top: 22, right: 8, bottom: 8 }) };
}

const frameEvent = (s) => frame(s, s.eventPoints.length ? s.eventPoints : s.geometryBox.corners);
const frameDetector = (s) => frame(s, s.geometryBox.empty ? s.eventPoints : s.geometryBox.corners);

function setPreset(s, name) {
  const { view, ui } = s;
  const preset = presets[name] ?? presets.xy;
  view.preset = presets[name] ? name : 'xy';
  view.dir.set(...preset.dir).normalize();
  view.up.set(...preset.up);
  view.up.addScaledVector(view.dir, -view.up.dot(view.dir)).normalize();
  view.ortho = preset.ortho;
  s.root.dataset.preset = view.preset;
  for (const [n, b] of Object.entries(ui.presetButtons)) b.classList.toggle('active', n === view.preset);
  ui.viewName.textContent = preset.title;
  frameEvent(s);
}

// Turning (left button), panning (other buttons or shift) and zooming about the cursor (wheel)
// with the mouse; a click without a drag picks.
export function followMouse(s) {
  const { canvas, view } = s;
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
    const right = rightOf(view);
    if (drag.pan) {
      const perPixel = (2 * view.halfHeight) / s.height;
      view.target.addScaledVector(right, -dx * perPixel).addScaledVector(view.up, dy * perPixel);
    } else {
      // Turn about the screen's vertical and horizontal axes through the looked-at point.
      const turn = new THREE.Quaternion().setFromAxisAngle(view.up, -dx * 0.008)
          .multiply(new THREE.Quaternion().setFromAxisAngle(right, -dy * 0.008));
      view.dir.applyQuaternion(turn).normalize();
      view.up.applyQuaternion(turn).normalize();
    }
    s.redraw();
  });
  canvas.addEventListener('pointerup', (e) => {
    const click = drag && Math.hypot(e.clientX - drag.startX, e.clientY - drag.startY) <= 4;
    drag = null;
    if (click && e.button === 0) s.pickAt(e.clientX, e.clientY);
  });
  canvas.addEventListener('wheel', (e) => {
    e.preventDefault();
    const rect = canvas.getBoundingClientRect();
    const factor = Math.exp(Math.sign(e.deltaY) * 0.15);
    const right = rightOf(view);
    const perPixel = (2 * view.halfHeight) / s.height;
    const ox = (e.clientX - rect.left - s.width / 2) * perPixel;
    const oy = (s.height / 2 - (e.clientY - rect.top)) * perPixel;
    view.target.addScaledVector(right, ox * (1 - factor)).addScaledVector(view.up, oy * (1 - factor));
    view.halfHeight *= factor;
    s.redraw();
  }, { passive: false });
}

// The camera part of a view s: placing, framing and drawing.
export const cameraPart = (s) => ({
  redraw: () => redraw(s),
  resize: () => resize(s),
  screenOf: (p) => screenOf(s, p),
  frameEvent: () => frameEvent(s),
  frameDetector: () => frameDetector(s),
  setPreset: (name) => setPreset(s, name),
});
