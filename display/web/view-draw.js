// The event view's scene: the event's tracks as lines and its hits as markers, of fixed sizes
// in pixels, and the detector's outlines.
import * as THREE from './lib/three/three.module.js';
import { Box, collectionsOf, distanceToSegment, isUpstream, segmentsOf } from './view-base.js';

const trackWidth = 2.5;  // pixels
const hollowWidth = 6.5;  // pixels, of the upstream tracker's lines
const hitSize = 12;  // pixels
const coreColour = new THREE.Color(0.07, 0.07, 0.07);
const highlight = new THREE.Color(1, 1, 1);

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

// The tracks of the view's event as lines, each shown one also in s.drawn.
function drawTracks(s, colourFor) {
  const { eventGroup } = s;
  const segments = [];
  const hollow = [];
  const cores = [];
  const halo = [];
  for (const [collection, objects] of collectionsOf(s.event, 'Tracks')) {
    if (s.hiddenCollections.has(`Tracks\n${collection}`)) continue;
    objects.forEach((object, index) => {
      if (!s.passesCut(object)) return;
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
      if (s.picked?.object === object) for (const [a, b] of own) halo.push([a, b, highlight]);
      s.drawn.push({ type: 'Tracks', collection, object, index, segments: own });
    });
  }
  if (halo.length) eventGroup.add(Object.assign(fatLines(halo, hollowWidth + 3), { userData: { width: hollowWidth + 3 }, renderOrder: 19 }));
  const lines = (list, width, order) => {
    if (list.length) eventGroup.add(Object.assign(fatLines(list, width), { userData: { width }, renderOrder: order }));
  };
  lines(hollow, hollowWidth, 20);  // below the hits, which stay visible on them
  lines(cores, hollowWidth - 3.4, 20.5);
  lines(segments, trackWidth, 50);
}

// The hits of the view's event as markers, each shown one also in s.drawn.
function drawHits(s, colourFor) {
  const { eventGroup } = s;
  const sizes = markerSizes(collectionsOf(s.event, 'Hits'));
  collectionsOf(s.event, 'Hits').forEach(([collection, objects], k) => {
    if (s.hiddenCollections.has(`Hits\n${collection}`)) return;
    const size = sizes[k];
    const order = 40 - size;  // the larger markers first, the tracks over them all
    const points = [];
    objects.forEach((object, index) => {
      if (!s.passesCut(object)) return;
      points.push([object.pos, colourFor(object)]);
      s.drawn.push({ type: 'Hits', collection, object, index, pos: object.pos });
      if (s.picked?.object === object) {
        eventGroup.add(Object.assign(markers([[object.pos, highlight]], size + 6), { userData: { size: size + 6 }, renderOrder: order - 0.5 }));
      }
    });
    if (points.length) eventGroup.add(Object.assign(markers(points, size, isUpstream(collection)), { userData: { size }, renderOrder: order }));
  });
}

// Draws the view's event anew: what passes the cut, in the colours of the legend's choice,
// the picked object highlighted.
export function buildEvent(s) {
  for (const o of [...s.eventGroup.children]) {
    o.geometry.dispose();
    o.material.dispose();
    s.eventGroup.remove(o);
  }
  s.drawn = [];
  if (!s.event) return;
  const colourFor = s.colourer();
  drawTracks(s, colourFor);
  drawHits(s, colourFor);
  s.redraw();
}

// A detector part's outlines ("v" and "l" lines of an OBJ text) as line segments with the box
// they fill, or null when it has none.
export function outlineOf(colour, objText) {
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
  if (!positions.length) return null;
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.Float32BufferAttribute(positions, 3));
  const object = new THREE.LineSegments(geometry, new THREE.LineBasicMaterial({ color: new THREE.Color(parseInt(String(colour).slice(2), 16) || 0xc8c8c8) }));
  return { object, box };
}
