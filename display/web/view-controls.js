// The event view's controls and panels: the toolbar (presets, framing, options, the cut by
// momentum), the legend, the picked object's panel, the message and the labels' layer.
import { element } from './view-base.js';
import { presets } from './view-camera.js';

function button(className, text, title) {
  const b = element('button', className, text);
  b.type = 'button';
  b.title = title;
  return b;
}

function toolbarOf(s, ui) {
  const toolbar = element('div', 'tavo-toolbar');
  ui.presetButtons = {};
  for (const [name, preset] of Object.entries(presets)) {
    const b = button('tavo-preset', preset.label, preset.title);
    b.dataset.preset = name;
    b.addEventListener('click', () => s.setPreset(name));
    ui.presetButtons[name] = b;
    toolbar.append(b);
  }
  ui.frameButton = button('tavo-frame', 'Event', 'Frame the event (E)');
  ui.detectorButton = button('tavo-frame-detector', 'Detector', 'Frame the whole detector (D)');
  const option = (text, title) => {
    const label = element('label', 'tavo-option');
    const box = element('input');
    box.type = 'checkbox';
    label.title = title;
    label.append(box, text);
    toolbar.append(label);
    return box;
  };
  toolbar.append(ui.frameButton, ui.detectorButton);
  ui.showDetector = option('detector', 'Draw the detector outlines');
  ui.showDetector.checked = true;
  ui.byMomentum = option('colour by |p|', 'Colour tracks and hits by their momentum');
  const cut = element('span', 'tavo-cut');
  ui.cutMin = element('input');
  ui.cutMax = element('input');
  for (const [input, text] of [[ui.cutMin, 'min'], [ui.cutMax, 'max']]) {
    input.type = 'number';
    input.step = 'any';
    input.min = '0';
    input.placeholder = text;
    input.className = `tavo-cut-${text}`;
  }
  cut.title = 'Show only what has |p| in this range; what has no momentum stays';
  cut.append('|p| ', ui.cutMin, ' to ', ui.cutMax);
  toolbar.append(cut);
  return toolbar;
}

// Makes the controls and panels of a view s in its root element, after its canvas; returns
// them by name.
export function makeControls(s) {
  const ui = {};
  ui.toolbar = toolbarOf(s, ui);
  ui.legend = element('aside', 'tavo-legend');
  ui.legendTable = element('table');
  ui.legendTable.append(element('tbody'));
  ui.legendNotes = element('div', 'tavo-notes');
  ui.scale = element('div', 'tavo-scale');
  ui.scale.hidden = true;
  ui.legend.append(element('h2', '', 'Collections'), ui.legendTable, ui.scale, ui.legendNotes);
  ui.selection = element('aside', 'tavo-selection');
  ui.selection.hidden = true;
  ui.message = element('div', 'tavo-message');
  ui.message.hidden = true;
  ui.labels = element('div', 'tavo-labels');
  ui.viewName = element('div', 'tavo-view-name');
  ui.insetBox = element('div', 'tavo-inset');
  ui.insetCaption = element('span', 'tavo-inset-caption');
  ui.insetBox.append(ui.insetCaption);
  ui.insetBox.hidden = true;
  s.root.append(s.canvas, ui.labels, ui.viewName, ui.insetBox, ui.toolbar, ui.legend, ui.selection, ui.message);
  return ui;
}

// What the toolbar's buttons, options and cut do.
export function wireControls(s) {
  const { ui } = s;
  ui.frameButton.addEventListener('click', s.frameEvent);
  ui.detectorButton.addEventListener('click', s.frameDetector);
  ui.showDetector.addEventListener('change', () => { s.geometryGroup.visible = ui.showDetector.checked; s.redraw(); });
  ui.byMomentum.addEventListener('change', () => { s.buildEvent(); s.showLegend(); });
  for (const input of [ui.cutMin, ui.cutMax]) {
    input.addEventListener('input', () => {
      if (s.picked && !s.passesCut(s.picked.object)) { s.picked = null; s.showSelection(); }
      s.buildEvent();
      s.showLegend();
    });
  }
}
