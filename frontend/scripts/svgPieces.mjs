// What the picture scripts beside this one draw with: the app's indigo and
// violet for a light and a dark page, and the SVG pieces they share. A
// palette `C` names each colour by its part in a drawing.

// The light page's palette; a script adds the colours of its own pictures.
export const LIGHT_HUES = {
  back: '#edf2fe', // the box's own tint (indigo 3)
  backDeep: '#e1e9ff',
  panel: '#ffffff',
  line: '#c6d4f9',
  soft: '#d2deff',
  faint: '#e6edfe',
  indigo: '#3e63dd',
  indigoLight: '#8da4ef',
  violet: '#6e56cf',
  violetLight: '#b9a8f0',
  violetPale: '#e4defc',
  ink: '#1f2d5c',
  mute: '#a9b8e6',
};

// The same hues lifted for the dark scheme. Its back and backDeep are each
// script's own, for the page its pictures sit on.
export const DARK_HUES = {
  panel: '#1d2136',
  line: '#33395a',
  soft: '#3a4370',
  faint: '#252a44',
  indigo: '#5472e4',
  indigoLight: '#8da4ef',
  violet: '#8e7cdf',
  violetLight: '#baa7ff',
  violetPale: '#2f2856',
  ink: '#d6e1ff',
  mute: '#5b6594',
};

export const rect = (x, y, w, h, fill, r = 6, extra = '') =>
  `<rect x="${x}" y="${y}" width="${w}" height="${h}" rx="${r}" fill="${fill}" ${extra}/>`;

// A white card with a faint border and a drop of shade.
export const card = (C, x, y, w, h, r = 12) =>
  rect(x + 3, y + 5, w, h, C.backDeep, r) + rect(x, y, w, h, C.panel, r, `stroke="${C.line}" stroke-width="1.5"`);

// The base line of a chart, its top at y.
export const axis = (C, x, y, w) => `<path d="M${x} ${y + 0.75} h${w}" stroke="${C.line}" stroke-width="1.5"/>`;

export const bars = (C, x, y, w, h, values, colors) => {
  const step = w / values.length;
  const bw = step * 0.62;
  return (
    values
      .map((v, i) => rect(x + i * step + (step - bw) / 2, y + h - h * v, bw, h * v, colors[i % colors.length], 3))
      .join('') + axis(C, x, y + h, w)
  );
};
