// Writes public/carousel_images/*.png: the pictures of the tips dialog and its
// carousel, simple flat drawings of the app's screens in its own indigo and
// violet, in a light and a dark variant ("-dark" before the extension), each
// drawn as SVG and rendered by Debian's Chromium.
//
//   node scripts/generate-carousel-images.mjs
//
// VELMORA_CHROMIUM overrides the browser's path, as in the browser tests.

import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { renderSvgScenes } from './renderSvgScenes.mjs';
import { axis, bars as barsOn, card as cardOn, DARK_HUES, LIGHT_HUES, rect } from './svgPieces.mjs';

const OUT = resolve(dirname(fileURLToPath(import.meta.url)), '../public/carousel_images');

// The boxes the pictures fill are 16:9.
const W = 640;
const H = 360;
const SCALE = 1.5;

// Marks drawn on an indigo or violet fill are white on either scheme.
const LIGHT = { ...LIGHT_HUES, onAccent: '#ffffff' };

// The dark hues, as the explore page's pictures have them, on the dark
// scheme's indigo 3 (the box's tint there).
const DARK = { ...DARK_HUES, back: '#182449', backDeep: '#0f1630', onAccent: '#ffffff' };

// The palette the drawing functions below paint with, one scheme at a time.
let C = LIGHT;

// ---- Pieces ----------------------------------------------------------------

const shadow = (x, y, w, h, r = 12) => rect(x + 3, y + 5, w, h, C.backDeep, r);

const card = (x, y, w, h, r = 12) => cardOn(C, x, y, w, h, r);

// An app window: a card with a title strip and three dots.
const win = (x, y, w, h) =>
  card(x, y, w, h, 14) +
  `<path d="M${x} ${y + 26} h${w}" stroke="${C.line}" stroke-width="1.5"/>` +
  [0, 1, 2].map((i) => `<circle cx="${x + 16 + i * 13}" cy="${y + 13}" r="4" fill="${C.soft}"/>`).join('');

// Lines of text as rounded bars.
const textLines = (x, y, widths, color = C.soft, gap = 12, height = 6) =>
  widths.map((w, i) => rect(x, y + i * gap, w, height, color, height / 2)).join('');

const bars = (x, y, w, h, values, colors = [C.indigo, C.violet, C.indigoLight]) =>
  barsOn(C, x, y, w, h, values, colors);

const lineChart = (x, y, w, h, values, color = C.indigo, fill = true) => {
  const pts = values.map((v, i) => [x + (i * w) / (values.length - 1), y + h - h * v]);
  const d = pts.map(([px, py], i) => `${i ? 'L' : 'M'}${px.toFixed(1)} ${py.toFixed(1)}`).join(' ');
  const area = fill ? `<path d="${d} L${x + w} ${y + h} L${x} ${y + h} Z" fill="${C.faint}"/>` : '';
  return (
    area +
    `<path d="${d}" fill="none" stroke="${color}" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"/>` +
    axis(C, x, y + h, w)
  );
};

const donut = (cx, cy, r, parts, colors = [C.indigo, C.violet, C.indigoLight, C.violetLight]) => {
  const width = r * 0.42;
  const mid = r - width / 2;
  const length = 2 * Math.PI * mid;
  let at = 0;
  return (
    `<circle cx="${cx}" cy="${cy}" r="${mid}" fill="none" stroke="${C.faint}" stroke-width="${width}"/>` +
    parts
      .map((p, i) => {
        const seg = `<circle cx="${cx}" cy="${cy}" r="${mid}" fill="none" stroke="${colors[i % colors.length]}" stroke-width="${width}" stroke-dasharray="${(p * length).toFixed(1)} ${length.toFixed(1)}" stroke-dashoffset="${(-at * length).toFixed(1)}" transform="rotate(-90 ${cx} ${cy})"/>`;
        at += p;
        return seg;
      })
      .join('')
  );
};

const dots = (x, y, w, h, points, color = C.violet) =>
  points.map(([px, py]) => `<circle cx="${x + px * w}" cy="${y + h - py * h}" r="4" fill="${color}"/>`).join('') +
  axis(C, x, y + h, w);

// A four-pointed spark, the sign of the AI at work.
const spark = (cx, cy, r, color = C.violet) =>
  `<path d="M${cx} ${cy - r} Q${cx + r * 0.18} ${cy - r * 0.18} ${cx + r} ${cy} Q${cx + r * 0.18} ${cy + r * 0.18} ${cx} ${cy + r} Q${cx - r * 0.18} ${cy + r * 0.18} ${cx - r} ${cy} Q${cx - r * 0.18} ${cy - r * 0.18} ${cx} ${cy - r} Z" fill="${color}"/>`;

const arrowRight = (x1, y, x2, color = C.indigoLight) =>
  `<path d="M${x1} ${y} H${x2 - 4} M${x2 - 14} ${y - 10} L${x2} ${y} L${x2 - 14} ${y + 10}" fill="none" stroke="${color}" stroke-width="4" stroke-linecap="round" stroke-linejoin="round"/>`;

const arrowUp = (x, y1, y2, color = C.onAccent, width = 6) =>
  `<path d="M${x} ${y1} V${y2 + 4} M${x - 16} ${y2 + 16} L${x} ${y2} L${x + 16} ${y2 + 16}" fill="none" stroke="${color}" stroke-width="${width}" stroke-linecap="round" stroke-linejoin="round"/>`;

// A round button with a mark on it.
const roundButton = (cx, cy, r, fill, mark) =>
  `<circle cx="${cx + 2}" cy="${cy + 4}" r="${r}" fill="${C.backDeep}"/><circle cx="${cx}" cy="${cy}" r="${r}" fill="${fill}"/>${mark}`;

const plus = (cx, cy, s, color = C.onAccent, width = 4) =>
  `<path d="M${cx - s} ${cy} H${cx + s} M${cx} ${cy - s} V${cy + s}" stroke="${color}" stroke-width="${width}" stroke-linecap="round"/>`;

// A speech bubble with its tail at the bottom left (or right).
const bubble = (x, y, w, h, fill, tailRight = false, stroke = '') => {
  const tx = tailRight ? x + w - 28 : x + 28;
  const dir = tailRight ? 1 : -1;
  const border = stroke ? `stroke="${stroke}" stroke-width="1.5"` : '';
  return `<path d="M${x + 12} ${y} H${x + w - 12} Q${x + w} ${y} ${x + w} ${y + 12} V${y + h - 12} Q${x + w} ${y + h} ${x + w - 12} ${y + h} H${tx + 10} L${tx + dir * 12} ${y + h + 14} L${tx - 8} ${y + h} H${x + 12} Q${x} ${y + h} ${x} ${y + h - 12} V${y + 12} Q${x} ${y} ${x + 12} ${y} Z" fill="${fill}" ${border} stroke-linejoin="round"/>`;
};

const cloud = (cx, cy, s, fill) =>
  `<g transform="translate(${cx} ${cy}) scale(${s})" fill="${fill}">` +
  `<circle cx="-22" cy="6" r="20"/><circle cx="4" cy="-8" r="28"/><circle cx="30" cy="8" r="18"/>` +
  `<rect x="-42" y="6" width="90" height="20" rx="10"/></g>`;

const pencil = (x, y, s, color) =>
  `<g transform="translate(${x} ${y}) rotate(45) scale(${s})">` +
  `${rect(-5, -22, 10, 30, color, 2)}<path d="M-5 10 L0 20 L5 10 Z" fill="${color}"/>${rect(-5, -28, 10, 4, color, 2)}</g>`;

// A file with its corner turned down and a grid of cells.
const fileSheet = (x, y, w, h) =>
  shadow(x, y, w, h, 8) +
  `<path d="M${x + 8} ${y} H${x + w - 20} L${x + w} ${y + 20} V${y + h - 8} Q${x + w} ${y + h} ${x + w - 8} ${y + h} H${x + 8} Q${x} ${y + h} ${x} ${y + h - 8} V${y + 8} Q${x} ${y} ${x + 8} ${y} Z" fill="${C.panel}" stroke="${C.line}" stroke-width="1.5"/>` +
  `<path d="M${x + w - 20} ${y} V${y + 20} H${x + w}" fill="${C.faint}" stroke="${C.line}" stroke-width="1.5" stroke-linejoin="round"/>` +
  [0, 1, 2, 3, 4]
    .map((row) =>
      [0, 1, 2]
        .map((col) =>
          rect(
            x + 12 + col * ((w - 24) / 3),
            y + 30 + row * 14,
            (w - 24) / 3 - 4,
            8,
            row === 0 ? C.indigoLight : C.soft,
            2,
          ),
        )
        .join(''),
    )
    .join('');

const database = (cx, y, w, h, fill, top) =>
  `<path d="M${cx - w / 2} ${y} V${y + h} A${w / 2} ${w / 6} 0 0 0 ${cx + w / 2} ${y + h} V${y}" fill="${fill}"/>` +
  [0.33, 0.66]
    .map(
      (f) =>
        `<path d="M${cx - w / 2} ${y + h * f} A${w / 2} ${w / 6} 0 0 0 ${cx + w / 2} ${y + h * f}" fill="none" stroke="${top}" stroke-width="3"/>`,
    )
    .join('') +
  `<ellipse cx="${cx}" cy="${y}" rx="${w / 2}" ry="${w / 6}" fill="${top}"/>`;

// A small picture icon: a frame with hills and a sun.
const pictureIcon = (x, y, w, h) =>
  rect(x, y, w, h, C.violetPale, 6) +
  `<circle cx="${x + w * 0.7}" cy="${y + h * 0.32}" r="${h * 0.12}" fill="${C.violetLight}"/>` +
  `<path d="M${x + 6} ${y + h - 6} L${x + w * 0.38} ${y + h * 0.42} L${x + w * 0.6} ${y + h * 0.7} L${x + w * 0.74} ${y + h * 0.56} L${x + w - 6} ${y + h - 6} Z" fill="${C.violet}"/>`;

// ---- Scenes ----------------------------------------------------------------

// Data in, AI at work, an app out.
function inspCreateApps() {
  return (
    fileSheet(52, 112, 120, 140) +
    arrowRight(196, 182, 252) +
    roundButton(286, 182, 30, C.violet, spark(286, 182, 16, C.onAccent)) +
    arrowRight(322, 182, 368) +
    win(384, 70, 214, 224) +
    rect(398, 108, 186, 14, C.faint, 4) +
    card(398, 134, 88, 72, 8) +
    bars(408, 148, 68, 46, [0.5, 0.8, 0.6, 1]) +
    card(496, 134, 88, 72, 8) +
    donut(540, 170, 26, [0.45, 0.3, 0.25]) +
    card(398, 216, 186, 64, 8) +
    lineChart(410, 228, 162, 40, [0.3, 0.5, 0.4, 0.75, 0.6, 0.9]) +
    spark(602, 76, 11, C.violetLight) +
    spark(76, 92, 8, C.indigoLight)
  );
}

// Upload a file or connect, then refine in the data sources chat.
function dataAndContext() {
  return (
    card(44, 60, 250, 240, 16) +
    `<rect x="64" y="80" width="210" height="140" rx="12" fill="${C.faint}" stroke="${C.indigoLight}" stroke-width="2" stroke-dasharray="8 7"/>` +
    roundButton(169, 138, 34, C.indigo, arrowUp(169, 154, 120)) +
    rect(124, 188, 90, 8, C.soft, 4) +
    rect(64, 238, 100, 42, C.faint, 10) +
    database(96, 250, 26, 20, C.indigoLight, C.indigo) +
    rect(118, 254, 36, 6, C.mute, 3) +
    rect(174, 238, 100, 42, C.faint, 10) +
    fileSheetMini(192, 246) +
    rect(224, 254, 36, 6, C.mute, 3) +
    win(322, 60, 274, 240) +
    bubble(342, 104, 168, 44, C.faint) +
    textLines(356, 118, [128, 92], C.mute) +
    bubble(410, 172, 166, 44, C.violet, true) +
    textLines(424, 186, [132, 84], C.violetLight) +
    rect(342, 250, 234, 32, C.panel, 16, `stroke="${C.line}" stroke-width="1.5"`) +
    rect(360, 263, 110, 6, C.soft, 3) +
    `<circle cx="560" cy="266" r="11" fill="${C.indigo}"/>` +
    `<path d="M560 272 V261 M555 265 L560 260 L565 265" fill="none" stroke="${C.onAccent}" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round"/>`
  );
}

function fileSheetMini(x, y) {
  return (
    `<path d="M${x} ${y} H${x + 14} L${x + 22} ${y + 8} V${y + 26} H${x} Z" fill="${C.panel}" stroke="${C.indigo}" stroke-width="2" stroke-linejoin="round"/>` +
    rect(x + 4, y + 13, 14, 3, C.indigoLight, 1.5) +
    rect(x + 4, y + 19, 14, 3, C.indigoLight, 1.5)
  );
}

// A first draft of six charts, with a button that made them.
function generateCharts() {
  const cells = [
    (x, y) => bars(x + 12, y + 16, 116, 50, [0.5, 0.9, 0.65, 0.8, 0.4]),
    (x, y) => lineChart(x + 12, y + 18, 116, 48, [0.2, 0.45, 0.35, 0.7, 0.6, 0.95]),
    (x, y) => donut(x + 70, y + 42, 30, [0.4, 0.35, 0.25]),
    (x, y) =>
      dots(x + 12, y + 16, 116, 50, [
        [0.08, 0.2],
        [0.2, 0.35],
        [0.3, 0.3],
        [0.42, 0.55],
        [0.55, 0.5],
        [0.66, 0.72],
        [0.8, 0.68],
        [0.92, 0.9],
      ]),
    (x, y) =>
      rect(x + 12, y + 14, 44, 10, C.mute, 5) +
      rect(x + 12, y + 32, 84, 22, C.indigo, 6) +
      rect(x + 12, y + 62, 60, 6, C.soft, 3),
    (x, y) => bars(x + 12, y + 16, 116, 50, [0.3, 0.5, 0.7, 0.9], [C.violet, C.violetLight]),
  ];
  return (
    win(56, 40, 528, 282) +
    rect(74, 80, 180, 12, C.soft, 6) +
    rect(450, 74, 116, 26, C.violet, 13) +
    spark(468, 87, 7, C.onAccent) +
    rect(482, 84, 68, 6, C.violetLight, 3) +
    cells
      .map((draw, i) => {
        const x = 74 + (i % 3) * 166;
        const y = 114 + Math.floor(i / 3) * 100;
        return card(x, y, 158, 88, 8) + draw(x + 9, y + 4);
      })
      .join('')
  );
}

// Suggestions to add with one click, and a chart made from an image.
function explorePage() {
  const suggestion = (x, y, chart) =>
    card(x, y, 150, 120, 10) +
    chart(x, y) +
    textLines(x + 14, y + 82, [96, 64], C.soft) +
    roundButton(x + 130, y + 100, 11, C.indigo, plus(x + 130, y + 100, 5, C.onAccent, 2.5));
  return (
    win(40, 40, 394, 282) +
    rect(58, 80, 240, 26, C.faint, 13) +
    `<circle cx="76" cy="93" r="6" fill="none" stroke="${C.indigo}" stroke-width="2.5"/><path d="M80.5 97.5 L85 102" stroke="${C.indigo}" stroke-width="2.5" stroke-linecap="round"/>` +
    rect(92, 90, 120, 6, C.mute, 3) +
    suggestion(58, 122, (x, y) => bars(x + 16, y + 14, 118, 56, [0.4, 0.7, 0.55, 1])) +
    suggestion(218, 122, (x, y) => lineChart(x + 16, y + 16, 118, 54, [0.6, 0.35, 0.55, 0.4, 0.8, 0.7])) +
    rect(58, 252, 160, 6, C.soft, 3) +
    rect(58, 266, 310, 6, C.soft, 3) +
    rect(58, 280, 240, 6, C.soft, 3) +
    // From an image to a chart.
    card(462, 60, 138, 100, 12) +
    pictureIcon(480, 76, 102, 68) +
    `<path d="M531 176 V206" stroke="${C.indigoLight}" stroke-width="4" stroke-linecap="round"/><path d="M521 196 L531 208 L541 196" fill="none" stroke="${C.indigoLight}" stroke-width="4" stroke-linecap="round" stroke-linejoin="round"/>` +
    card(462, 222, 138, 100, 12) +
    bars(478, 238, 106, 68, [0.55, 0.85, 0.4, 0.7], [C.violet, C.indigo]) +
    spark(604, 222, 12, C.violet)
  );
}

// The whole app in the preview, with Layout and Theme in the sidebar.
function appPreview() {
  const swatch = (x, y, color) => `<circle cx="${x}" cy="${y}" r="7" fill="${color}"/>`;
  return (
    win(40, 36, 560, 290) +
    `<path d="M172 62 V326" stroke="${C.line}" stroke-width="1.5"/>` +
    rect(56, 78, 96, 8, C.mute, 4) +
    // Layout: a little grid.
    rect(52, 102, 110, 40, C.faint, 8) +
    rect(62, 112, 9, 9, C.indigo, 2) +
    rect(74, 112, 9, 9, C.indigoLight, 2) +
    rect(62, 124, 21, 9, C.indigoLight, 2) +
    rect(92, 118, 54, 6, C.mute, 3) +
    // Theme: swatches.
    rect(52, 152, 110, 40, C.violetPale, 8) +
    swatch(68, 172, C.indigo) +
    swatch(86, 172, C.violet) +
    swatch(104, 172, C.violetLight) +
    rect(118, 169, 32, 6, C.violetLight, 3) +
    textLines(56, 214, [90, 70, 80], C.soft, 16) +
    // The page.
    rect(190, 76, 392, 34, C.indigo, 8) +
    rect(204, 89, 110, 8, C.indigoLight, 4) +
    [0, 1, 2]
      .map(
        (i) =>
          card(190 + i * 134, 122, 124, 54, 8) +
          rect(202 + i * 134, 134, 50, 6, C.soft, 3) +
          rect(202 + i * 134, 150, 72, 14, [C.indigo, C.violet, C.indigoLight][i], 4),
      )
      .join('') +
    card(190, 188, 252, 124, 8) +
    lineChart(206, 206, 220, 88, [0.25, 0.4, 0.35, 0.6, 0.55, 0.8, 0.7, 0.95]) +
    card(452, 188, 130, 124, 8) +
    donut(517, 250, 42, [0.5, 0.3, 0.2])
  );
}

// A chart open for editing: described in words, remixed, or by its code.
function editCharts() {
  return (
    card(40, 50, 300, 260, 14) +
    rect(58, 68, 110, 10, C.mute, 5) +
    rect(262, 62, 62, 26, C.indigo, 13) +
    pencil(280, 75, 0.38, C.onAccent) +
    rect(292, 72, 22, 6, C.indigoLight, 3) +
    bars(62, 106, 256, 180, [0.45, 0.7, 0.55, 0.9, 0.65, 1], [C.indigo, C.violet]) +
    // Edit with AI.
    card(366, 50, 234, 120, 12) +
    spark(388, 76, 9, C.violet) +
    rect(404, 72, 80, 8, C.violetLight, 4) +
    rect(382, 96, 202, 56, C.faint, 8) +
    textLines(394, 108, [160, 176, 110], C.mute) +
    // Remix.
    card(366, 188, 108, 122, 12) +
    roundButton(
      420,
      238,
      26,
      C.violet,
      `<path d="M406 230 H428 M422 224 L430 230 L422 236 M434 246 H412 M418 240 L410 246 L418 252" fill="none" stroke="${C.onAccent}" stroke-width="3.2" stroke-linecap="round" stroke-linejoin="round"/>`,
    ) +
    rect(394, 282, 52, 7, C.violetLight, 3.5) +
    // The code.
    card(492, 188, 108, 122, 12) +
    `<path d="M524 222 L510 238 L524 254 M568 222 L582 238 L568 254 M552 216 L540 260" fill="none" stroke="${C.indigo}" stroke-width="4" stroke-linecap="round" stroke-linejoin="round"/>` +
    rect(520, 282, 52, 7, C.indigoLight, 3.5)
  );
}

// Add in the sidebar, a described chart, and the AI building it.
function addCharts() {
  return (
    win(40, 36, 560, 290) +
    `<path d="M180 62 V326" stroke="${C.line}" stroke-width="1.5"/>` +
    rect(54, 76, 112, 30, C.indigo, 15) +
    plus(74, 91, 6, C.onAccent, 3) +
    rect(88, 88, 56, 6, C.indigoLight, 3) +
    [0, 1, 2, 3]
      .map((i) => rect(56, 126 + i * 28, 16, 16, C.faint, 4) + rect(80, 131 + i * 28, 70 - (i % 2) * 18, 6, C.soft, 3))
      .join('') +
    // Describing the chart.
    bubble(202, 82, 250, 58, C.faint) +
    textLines(220, 98, [206, 150, 176], C.mute, 11) +
    spark(474, 110, 12, C.violet) +
    spark(494, 88, 7, C.violetLight) +
    // The new chart taking shape.
    `<rect x="202" y="164" width="378" height="144" rx="10" fill="${C.panel}" stroke="${C.violetLight}" stroke-width="2" stroke-dasharray="8 6"/>` +
    rect(220, 180, 120, 8, C.mute, 4) +
    lineChart(222, 206, 240, 84, [0.2, 0.35, 0.3, 0.55, 0.5, 0.72, 0.68, 0.92], C.violet) +
    dots(
      484,
      206,
      80,
      84,
      [
        [0.1, 0.3],
        [0.3, 0.5],
        [0.5, 0.45],
        [0.7, 0.75],
        [0.9, 0.85],
      ],
      C.indigo,
    )
  );
}

// Prompts and what they ask for.
function promptTips() {
  return (
    card(60, 40, 360, 280, 16) +
    bubble(84, 66, 230, 54, C.violet, true) +
    textLines(102, 82, [190, 130], C.violetLight, 13, 7) +
    bubble(140, 150, 256, 108, C.faint) +
    card(158, 166, 104, 76, 8) +
    bars(168, 178, 84, 50, [0.5, 0.85, 0.65, 1]) +
    card(274, 166, 104, 76, 8) +
    lineChart(284, 180, 84, 48, [0.3, 0.6, 0.45, 0.8, 0.7]) +
    rect(84, 282, 312, 24, C.panel, 12, `stroke="${C.line}" stroke-width="1.5"`) +
    rect(100, 291, 140, 6, C.soft, 3) +
    // A lightbulb.
    `<circle cx="514" cy="136" r="62" fill="${C.violetPale}"/>` +
    `<path d="M514 96 a34 34 0 0 1 20 61 v12 h-40 v-12 a34 34 0 0 1 20 -61 Z" fill="${C.violet}"/>` +
    rect(496, 174, 36, 8, C.indigo, 4) +
    rect(500, 186, 28, 8, C.indigo, 4) +
    `<path d="M502 140 q6 -10 12 0 q6 10 12 0" fill="none" stroke="${C.violetPale}" stroke-width="3" stroke-linecap="round"/>` +
    [
      [-1, -1],
      [1, -1],
      [-1.4, 0.2],
      [1.4, 0.2],
    ]
      .map(
        ([dx, dy]) =>
          `<path d="M${514 + dx * 50} ${130 + dy * 40} l${dx * 12} ${dy * 9}" stroke="${C.indigoLight}" stroke-width="4" stroke-linecap="round"/>`,
      )
      .join('') +
    textLines(454, 238, [120, 96, 108], C.soft, 16, 7)
  );
}

// The app going up to the cloud, and to a server.
function publishToCloud() {
  return (
    win(40, 78, 220, 196) +
    rect(56, 116, 188, 12, C.faint, 4) +
    card(56, 140, 88, 58, 8) +
    bars(64, 150, 72, 38, [0.5, 0.9, 0.7]) +
    card(156, 140, 88, 58, 8) +
    donut(200, 169, 22, [0.5, 0.3, 0.2]) +
    card(56, 208, 188, 52, 8) +
    lineChart(68, 218, 164, 30, [0.2, 0.5, 0.4, 0.8, 0.7]) +
    roundButton(322, 176, 30, C.indigo, arrowUp(322, 192, 158, C.onAccent, 5)) +
    `<path d="M358 150 Q400 100 440 108" fill="none" stroke="${C.indigoLight}" stroke-width="4" stroke-linecap="round" stroke-dasharray="2 10"/>` +
    `<path d="M358 202 Q400 252 440 246" fill="none" stroke="${C.indigoLight}" stroke-width="4" stroke-linecap="round" stroke-dasharray="2 10"/>` +
    // The cloud.
    cloud(526, 112, 1.3, C.backDeep) +
    cloud(522, 106, 1.3, C.indigo) +
    `<path d="M508 112 l10 10 l20 -20" fill="none" stroke="${C.onAccent}" stroke-width="5" stroke-linecap="round" stroke-linejoin="round"/>` +
    // A server rack with a shield.
    [0, 1, 2]
      .map(
        (i) =>
          rect(472, 204 + i * 30, 100, 24, C.violet, 6) +
          `<circle cx="488" cy="${216 + i * 30}" r="4" fill="${C.violetLight}"/>` +
          rect(500, 213 + i * 30, 40, 6, C.violetLight, 3),
      )
      .join('') +
    `<path d="M572 226 l22 -8 l22 8 v16 c0 16 -10 26 -22 32 c-12 -6 -22 -16 -22 -32 Z" fill="${C.panel}" stroke="${C.indigo}" stroke-width="3" stroke-linejoin="round"/>` +
    `<path d="M584 244 l7 7 l13 -14" fill="none" stroke="${C.indigo}" stroke-width="3.5" stroke-linecap="round" stroke-linejoin="round"/>`
  );
}

// The app made in one go from the data, the first draft.
function generateApp() {
  return (
    card(44, 96, 170, 168, 14) +
    fileSheet(64, 116, 84, 124) +
    database(180, 140, 36, 50, C.indigoLight, C.indigo) +
    rect(236, 164, 150, 36, C.violet, 18) +
    spark(258, 182, 9, C.onAccent) +
    rect(276, 179, 90, 7, C.violetLight, 3.5) +
    arrowRight(396, 182, 424) +
    win(436, 56, 164, 252) +
    rect(450, 94, 136, 22, C.indigo, 6) +
    card(450, 128, 64, 50, 6) +
    bars(458, 138, 48, 32, [0.5, 0.9, 0.7]) +
    card(522, 128, 64, 50, 6) +
    donut(554, 153, 19, [0.5, 0.3, 0.2]) +
    card(450, 190, 136, 58, 6) +
    lineChart(460, 202, 116, 36, [0.2, 0.5, 0.4, 0.8, 0.7, 0.95]) +
    textLines(450, 262, [120, 90, 104], C.soft, 12) +
    spark(614, 62, 10, C.violetLight)
  );
}

const SCENES = {
  'InspCreateApps.png': inspCreateApps,
  'DataandContext.png': dataAndContext,
  'GenerateApp.png': generateApp,
  'GenerateCharts.png': generateCharts,
  'ExplorePage.png': explorePage,
  'AppPreview.png': appPreview,
  'EditCharts.png': editCharts,
  'AddCharts.png': addCharts,
  'PromptTips.png': promptTips,
  'PublishtoCloudeTB.png': publishToCloud,
};

const scenes = [];
for (const [suffix, palette] of [
  ['', LIGHT],
  ['-dark', DARK],
]) {
  C = palette;
  for (const [file, draw] of Object.entries(SCENES)) {
    scenes.push({ file: file.replace(/\.png$/, `${suffix}.png`), back: C.back, body: draw() });
  }
}

await renderSvgScenes({ outDir: OUT, width: W, height: H, scale: SCALE, scenes });
