// Writes the pictures of the explore page: public/suggested_images/*.png, one
// flat drawing per showcase prompt in a light and a dark variant ("-dark"
// before the extension), rendered by Debian's Chromium, and the page's two
// decorations, public/Explore small.svg and public/Shootingstar.svg, written
// as SVG text.
//
//   node scripts/generate-suggestion-images.mjs
//
// VELMORA_CHROMIUM overrides the browser's path, as in the browser tests.

import { writeFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { renderSvgScenes } from './renderSvgScenes.mjs';
import { axis, bars, card, DARK_HUES, LIGHT_HUES, rect } from './svgPieces.mjs';

const PUBLIC = resolve(dirname(fileURLToPath(import.meta.url)), '../public');
const OUT = resolve(PUBLIC, 'suggested_images');

// The showcase card shows its picture at 16:9.
const W = 640;
const H = 360;
const SCALE = 1;

// The app's indigo and violet with the teal and amber of these pictures, on
// a light page and on a dark one.
const LIGHT = { ...LIGHT_HUES, teal: '#12a594', amber: '#ffba18' };
const DARK = { ...DARK_HUES, back: '#141726', backDeep: '#0b0d18', teal: '#0bd8b6', amber: '#ffc53d' };

// ---- Pieces ----------------------------------------------------------------

// A select box: a label bar and a caret.
const select = (C, x, y, w, label = 48) =>
  rect(x, y, w, 24, C.faint, 6, `stroke="${C.line}" stroke-width="1"`) +
  rect(x + 10, y + 9, label, 6, C.mute, 3) +
  `<path d="M${x + w - 18} ${y + 10} l5 5 l5 -5" fill="none" stroke="${C.indigoLight}" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>`;

// ---- Scenes ----------------------------------------------------------------

// A chart with its options beside it: type, axes, colour, facets.
function chartEditor(C) {
  const points = [
    [0.06, 0.22, C.indigo],
    [0.14, 0.3, C.violet],
    [0.22, 0.28, C.indigo],
    [0.3, 0.42, C.teal],
    [0.38, 0.38, C.violet],
    [0.46, 0.55, C.indigo],
    [0.54, 0.5, C.teal],
    [0.62, 0.66, C.violet],
    [0.7, 0.62, C.indigo],
    [0.78, 0.78, C.teal],
    [0.86, 0.74, C.violet],
    [0.94, 0.9, C.indigo],
  ];
  const plot = { x: 64, y: 84, w: 300, h: 200 };
  return (
    card(C, 40, 44, 348, 272, 14) +
    rect(60, 60, 120, 10, C.mute, 5) +
    [0, 1, 2, 3]
      .map((i) => `<path d="M${plot.x} ${plot.y + i * 50} h${plot.w}" stroke="${C.faint}" stroke-width="1.5"/>`)
      .join('') +
    points
      .map(
        ([px, py, color]) =>
          `<circle cx="${plot.x + px * plot.w}" cy="${plot.y + plot.h - py * plot.h}" r="7" fill="${color}" fill-opacity="0.85"/>`,
      )
      .join('') +
    axis(C, plot.x, plot.y + plot.h, plot.w) +
    // The options panel.
    card(C, 412, 44, 188, 272, 14) +
    rect(430, 62, 80, 8, C.ink, 4, 'fill-opacity="0.55"') +
    // Chart type: three toggles, the first chosen.
    [0, 1, 2]
      .map((i) =>
        rect(
          430 + i * 52,
          82,
          46,
          30,
          i === 0 ? C.indigo : C.faint,
          8,
          i === 0 ? '' : `stroke="${C.line}" stroke-width="1"`,
        ),
      )
      .join('') +
    [0, 1, 2, 3]
      .map((i) => `<circle cx="${442 + (i % 2) * 12}" cy="${91 + Math.floor(i / 2) * 12}" r="3" fill="${C.panel}"/>`)
      .join('') +
    `<path d="M486 104 l8 -8 l8 5 l10 -12" fill="none" stroke="${C.indigoLight}" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round"/>` +
    rect(538, 96, 6, 10, C.indigoLight, 1) +
    rect(548, 90, 6, 16, C.indigoLight, 1) +
    rect(558, 93, 6, 13, C.indigoLight, 1) +
    [0, 1, 2, 3, 4]
      .map((i) => rect(430, 128 + i * 36, 40, 6, C.mute, 3) + select(C, 478, 120 + i * 36, 104, 34 + (i % 3) * 8))
      .join('') +
    rect(430, 298 - 4, 152, 4, C.faint, 2)
  );
}

// A sortable table split into groups, each with its summary row.
function groupByTables(C) {
  const table = (x, y, w, rows, accent) => {
    const cols = [0, 0.34, 0.62, 0.84];
    const head =
      rect(x, y, w, 24, accent, 6) +
      cols
        .map((c, i) => rect(x + 10 + c * (w - 20), y + 9, i === 0 ? 54 : 34, 6, C.panel, 3, 'fill-opacity="0.8"'))
        .join('');
    const body = Array.from({ length: rows }, (_, r) => {
      const ry = y + 28 + r * 20;
      return (
        (r % 2 ? rect(x, ry - 2, w, 20, C.faint, 3) : '') +
        cols
          .map((c, i) =>
            rect(x + 10 + c * (w - 20), ry + 5, i === 0 ? 64 - (r % 3) * 10 : 26 + ((r + i) % 3) * 6, 6, C.soft, 3),
          )
          .join('')
      );
    }).join('');
    const sum = y + 28 + rows * 20;
    return (
      head +
      body +
      `<path d="M${x} ${sum} h${w}" stroke="${C.line}" stroke-width="1.5"/>` +
      rect(x + 10, sum + 7, 44, 7, C.ink, 3.5, 'fill-opacity="0.6"') +
      rect(x + 10 + 0.84 * (w - 20), sum + 7, 34, 7, accent, 3.5)
    );
  };
  return (
    card(C, 40, 36, 560, 290, 14) +
    // The options: sort, order, rows, group by.
    [0, 1, 2, 3].map((i) => select(C, 60 + i * 132, 54, 120, 40 + (i % 2) * 14)).join('') +
    // A small monospace group tag, then its table.
    rect(60, 96, 70, 14, C.violetPale, 7) +
    rect(68, 100, 54, 6, C.violet, 3) +
    table(60, 116, 250, 4, C.indigo) +
    rect(330, 96, 70, 14, C.violetPale, 7) +
    rect(338, 100, 54, 6, C.violet, 3) +
    table(330, 116, 250, 6, C.violet) +
    rect(60, 252, 70, 14, C.violetPale, 7) +
    rect(68, 256, 54, 6, C.violet, 3) +
    table(60, 272, 250, 0, C.teal)
  );
}

// Flows from three sources through two stages to three ends.
function sankeyDiagrams(C) {
  const node = (x, y, h, color) => rect(x, y, 14, h, color, 3);
  const flow = (x1, y1, h1, x2, y2, h2, color) => {
    const mid = (x1 + x2) / 2;
    return `<path d="M${x1} ${y1} C${mid} ${y1} ${mid} ${y2} ${x2} ${y2} L${x2} ${y2 + h2} C${mid} ${y2 + h2} ${mid} ${y1 + h1} ${x1} ${y1 + h1} Z" fill="${color}" fill-opacity="0.45"/>`;
  };
  const left = 92;
  const middle = 306;
  const right = 520;
  return (
    card(C, 40, 36, 560, 290, 14) +
    rect(60, 54, 130, 10, C.mute, 5) +
    select(C, 452, 48, 128, 56) +
    // Sources to the two stages.
    flow(left + 14, 90, 40, middle, 96, 40, C.indigo) +
    flow(left + 14, 130, 24, middle, 210, 24, C.indigo) +
    flow(left + 14, 170, 30, middle, 136, 30, C.violet) +
    flow(left + 14, 200, 26, middle, 234, 26, C.violet) +
    flow(left + 14, 242, 22, middle, 166, 22, C.teal) +
    flow(left + 14, 264, 24, middle, 260, 24, C.teal) +
    // Stages to the ends.
    flow(middle + 14, 96, 52, right, 92, 52, C.indigoLight) +
    flow(middle + 14, 148, 40, right, 172, 40, C.violetLight) +
    flow(middle + 14, 210, 44, right, 150, 22, C.indigoLight) +
    flow(middle + 14, 210, 44, right, 212, 22, C.violetLight) +
    flow(middle + 14, 254, 30, right, 250, 30, C.teal) +
    node(left, 90, 64, C.indigo) +
    node(left, 170, 56, C.violet) +
    node(left, 242, 46, C.teal) +
    node(middle, 96, 92, C.indigo) +
    node(middle, 210, 74, C.violet) +
    node(right, 92, 80, C.indigo) +
    node(right, 172, 62, C.violet) +
    node(right, 250, 30, C.teal) +
    [0, 1, 2].map((i) => rect(54, 112 + i * 78, 30, 6, C.mute, 3)).join('') +
    [0, 1, 2].map((i) => rect(542, 128 + i * 66, 34, 6, C.mute, 3)).join('')
  );
}

// Points of several colours on a map, a hover card over one of them.
function scatterMap(C) {
  const land =
    `<path d="M78 120 C110 92 168 86 206 104 C236 118 250 96 284 100 C318 104 322 136 300 156 C280 174 296 206 270 226 C240 248 200 236 180 254 C160 272 116 268 100 240 C86 214 58 200 62 168 C64 146 66 132 78 120 Z" fill="${C.soft}"/>` +
    `<path d="M348 96 C384 78 446 84 482 100 C520 116 556 110 574 134 C590 158 566 178 544 186 C520 194 528 226 498 238 C466 250 430 232 410 246 C388 260 356 244 352 216 C348 190 330 176 332 150 C334 126 326 108 348 96 Z" fill="${C.soft}"/>` +
    `<path d="M420 262 C446 254 482 258 496 274 C508 288 486 302 462 300 C438 298 408 284 420 262 Z" fill="${C.soft}"/>`;
  const grid =
    [0, 1, 2, 3, 4].map((i) => `<path d="M56 ${84 + i * 52} h528" stroke="${C.faint}" stroke-width="1.2"/>`).join('') +
    [0, 1, 2, 3, 4, 5]
      .map((i) => `<path d="M${72 + i * 100} 72 v240" stroke="${C.faint}" stroke-width="1.2"/>`)
      .join('');
  const points = [
    [120, 150, 9, C.indigo],
    [150, 178, 6, C.violet],
    [196, 132, 7, C.teal],
    [230, 196, 10, C.indigo],
    [262, 150, 5, C.violet],
    [128, 224, 7, C.teal],
    [380, 130, 8, C.violet],
    [420, 170, 11, C.indigo],
    [468, 124, 6, C.teal],
    [512, 150, 8, C.violet],
    [488, 206, 7, C.indigo],
    [404, 222, 6, C.teal],
    [458, 280, 7, C.violet],
    [548, 170, 5, C.indigo],
  ];
  return (
    card(C, 40, 36, 560, 290, 14) +
    `<clipPath id="map"><rect x="52" y="68" width="536" height="246" rx="8"/></clipPath>` +
    `<g clip-path="url(#map)">${rect(52, 68, 536, 246, C.faint, 8, 'fill-opacity="0.5"')}${grid}${land}</g>` +
    points
      .map(
        ([x, y, r, color]) =>
          `<circle cx="${x}" cy="${y}" r="${r}" fill="${color}" fill-opacity="0.8" stroke="${C.panel}" stroke-width="1.5"/>`,
      )
      .join('') +
    // The hover card.
    `<path d="M420 159 L432 142" stroke="${C.ink}" stroke-opacity="0.4" stroke-width="1.5"/>` +
    card(C, 420, 88, 128, 56, 8) +
    rect(432, 100, 70, 7, C.ink, 3.5, 'fill-opacity="0.6"') +
    rect(432, 114, 96, 6, C.soft, 3) +
    rect(432, 126, 56, 6, C.soft, 3) +
    // The filters.
    rect(60, 48, 110, 10, C.mute, 5) +
    select(C, 340, 42, 116, 44) +
    select(C, 466, 42, 116, 52)
  );
}

// A bar chart per category on a shared axis.
function smallMultiples(C) {
  const palettes = [[C.indigo], [C.violet], [C.teal], [C.indigoLight], [C.violetLight], [C.indigo]];
  const values = [
    [0.4, 0.7, 0.55, 0.9, 0.6],
    [0.8, 0.5, 0.65, 0.3, 0.45],
    [0.3, 0.45, 0.6, 0.75, 0.95],
    [0.6, 0.6, 0.4, 0.7, 0.5],
    [0.9, 0.75, 0.5, 0.35, 0.2],
    [0.5, 0.85, 0.7, 0.6, 0.8],
  ];
  return (
    card(C, 40, 36, 560, 290, 14) +
    rect(60, 54, 150, 10, C.mute, 5) +
    select(C, 340, 48, 116, 40) +
    select(C, 466, 48, 116, 58) +
    values
      .map((v, i) => {
        const x = 60 + (i % 3) * 178;
        const y = 92 + Math.floor(i / 3) * 114;
        return (
          rect(x, y, 164, 102, C.faint, 8, 'fill-opacity="0.6"') +
          rect(x + 10, y + 10, 56, 6, C.ink, 3, 'fill-opacity="0.5"') +
          bars(C, x + 10, y + 26, 144, 64, v, palettes[i])
        );
      })
      .join('')
  );
}

const SCENES = {
  'chart-editor': chartEditor,
  'group-by-tables': groupByTables,
  'sankey-diagrams': sankeyDiagrams,
  'scatter-map': scatterMap,
  'small-multiples-bar-chart': smallMultiples,
};

// ---- Decorations ------------------------------------------------------------

// A compass over a sparkle: the page's title mark, shown on either scheme's
// page: its dial is a tint of the violet, not a pale colour of its own.
const EXPLORE_SMALL = `<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48" fill="none">
  <circle cx="22" cy="26" r="16" fill="#6e56cf" fill-opacity="0.2" stroke="#6e56cf" stroke-width="2.5"/>
  <path d="M28.5 19.5 L24.6 28.6 L15.5 32.5 L19.4 23.4 Z" fill="#6e56cf"/>
  <path d="M24.6 28.6 L15.5 32.5 L19.4 23.4 Z" fill="#3e63dd"/>
  <circle cx="22" cy="26" r="2" fill="#ffffff"/>
  <path d="M39 3 Q39.8 8.2 45 9 Q39.8 9.8 39 15 Q38.2 9.8 33 9 Q38.2 8.2 39 3 Z" fill="#8da4ef"/>
  <path d="M42 17 Q42.4 19.6 45 20 Q42.4 20.4 42 23 Q41.6 20.4 39 20 Q41.6 19.6 42 17 Z" fill="#b9a8f0"/>
</svg>
`;

// A star with its trail: the mark of a chart made from nothing but words.
const SHOOTING_STAR = `<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64" fill="none">
  <defs>
    <linearGradient id="trail" x1="4" y1="60" x2="34" y2="30" gradientUnits="userSpaceOnUse">
      <stop offset="0" stop-color="#8da4ef" stop-opacity="0"/>
      <stop offset="1" stop-color="#6e56cf"/>
    </linearGradient>
  </defs>
  <path d="M6 58 L32 32" stroke="url(#trail)" stroke-width="5" stroke-linecap="round"/>
  <path d="M4 46 L24 26" stroke="url(#trail)" stroke-width="2.5" stroke-linecap="round" opacity="0.7"/>
  <path d="M18 60 L38 40" stroke="url(#trail)" stroke-width="2.5" stroke-linecap="round" opacity="0.7"/>
  <path d="M42 8 L46.6 17.4 L57 18.9 L49.5 26.2 L51.3 36.5 L42 31.6 L32.7 36.5 L34.5 26.2 L27 18.9 L37.4 17.4 Z" fill="#ffba18" stroke="#e59b00" stroke-width="1.5" stroke-linejoin="round"/>
  <path d="M58 4 Q58.5 7.5 62 8 Q58.5 8.5 58 12 Q57.5 8.5 54 8 Q57.5 7.5 58 4 Z" fill="#b9a8f0"/>
</svg>
`;

writeFileSync(resolve(PUBLIC, 'Explore small.svg'), EXPLORE_SMALL);
writeFileSync(resolve(PUBLIC, 'Shootingstar.svg'), SHOOTING_STAR);

// ---- Rendering --------------------------------------------------------------

await renderSvgScenes({
  outDir: OUT,
  width: W,
  height: H,
  scale: SCALE,
  scenes: Object.entries(SCENES).flatMap(([name, draw]) =>
    [
      ['', LIGHT],
      ['-dark', DARK],
    ].map(([suffix, palette]) => ({ file: `${name}${suffix}.png`, back: palette.back, body: draw(palette) })),
  ),
});
