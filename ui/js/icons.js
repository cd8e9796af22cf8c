// Icons: the system's own symbols from "/sf/NAME.png" where the system has them, drawn as a
// mask in the text colour; otherwise a matching line icon of our own. The choice is made once
// for the whole set, so a system that knows only a few of the names never mixes two styles.

import { h } from './dom.js';

const SVG = 'http://www.w3.org/2000/svg';

// name: [system symbol, shapes on a 20 × 20 grid]
const SET = {
  close: ['xmark', [['path', 'M6 6l8 8M14 6l-8 8']]],
  minimize: ['minus', [['path', 'M5.5 10h9']]],
  download: ['arrow.down.circle', [['path', 'M10 3.5v9M6.5 9l3.5 3.5L13.5 9M4 13.5V15a1.5 1.5 0 0 0 1.5 1.5h9A1.5 1.5 0 0 0 16 15v-1.5']]],
  update: ['arrow.triangle.2.circlepath', [['path', 'M15.6 7.6A6 6 0 1 0 16 10M16 3.8v3.9h-3.9']]],
  trash: ['trash', [['path', 'M4.5 6h11M8 6V4.6h4V6M6 6l.7 9.2a1.3 1.3 0 0 0 1.3 1.3h4a1.3 1.3 0 0 0 1.3-1.3L14 6M8.6 9v4.6M11.4 9v4.6']]],
  folder: ['folder', [['path', 'M3 6.5A1.5 1.5 0 0 1 4.5 5h3.3l1.7 1.7h6A1.5 1.5 0 0 1 17 8.2v6.3a1.5 1.5 0 0 1-1.5 1.5h-11A1.5 1.5 0 0 1 3 14.5z']]],
  settings: ['slider.horizontal.3', [['path', 'M3.5 6.5h7M15 6.5h1.5M3.5 13.5h2M10 13.5h6.5'], ['circle', 12.75, 6.5, 2], ['circle', 7.75, 13.5, 2]]],
  grid: ['square.grid.2x2', [['rect', 3.5, 3.5, 5.5, 5.5, 1.6], ['rect', 11, 3.5, 5.5, 5.5, 1.6], ['rect', 3.5, 11, 5.5, 5.5, 1.6], ['rect', 11, 11, 5.5, 5.5, 1.6]]],
  check: ['checkmark', [['path', 'M5 10.4l3.3 3.3L15 7']]],
  warning: ['exclamationmark.triangle', [['path', 'M10 3.8L17 16H3zM10 8.2v3.6'], ['dot', 10, 13.7]]],
  external: ['arrow.up.right', [['path', 'M7 13l6-6M8 7h5v5']]],
  person: ['person.crop.circle', [['circle', 10, 7.4, 3], ['path', 'M4.6 16.5a5.4 5.4 0 0 1 10.8 0']]],
  copy: ['doc.on.doc', [['rect', 7, 7, 9, 9, 2], ['path', 'M13 7V5.5A1.5 1.5 0 0 0 11.5 4h-6A1.5 1.5 0 0 0 4 5.5v6A1.5 1.5 0 0 0 5.5 13H7']]],
  globe: ['globe', [['circle', 10, 10, 6.5], ['path', 'M3.5 10h13M10 3.5c1.9 1.9 2.8 4.1 2.8 6.5s-.9 4.6-2.8 6.5c-1.9-1.9-2.8-4.1-2.8-6.5s.9-4.6 2.8-6.5']]],
  sparkle: ['sparkles', [['path', 'M9 3.5l1.4 3.9 3.9 1.4-3.9 1.4L9 14.1l-1.4-3.9-3.9-1.4 3.9-1.4zM14.5 12.5l.7 1.8 1.8.7-1.8.7-.7 1.8-.7-1.8-1.8-.7 1.8-.7z']]],
  back: ['chevron.left', [['path', 'M12 5l-5 5 5 5']]],
  chevron: ['chevron.down', [['path', 'M6 8l4 4 4-4']]],
  speaker: ['speaker.wave.2', [['path', 'M3.5 8h2.8L10 5v10l-3.7-3H3.5zM13 7.6a3.4 3.4 0 0 1 0 4.8M15.2 5.4a6.5 6.5 0 0 1 0 9.2']]],
  menubar: ['menubar.rectangle', [['rect', 3, 4, 14, 12, 2.2], ['path', 'M3 7.6h14']]],
  power: ['power', [['path', 'M10 3.5v6M6.2 6a5.5 5.5 0 1 0 7.6 0']]],
  signout: ['rectangle.portrait.and.arrow.right', [['path', 'M8 4.5H5.6A1.6 1.6 0 0 0 4 6.1v7.8a1.6 1.6 0 0 0 1.6 1.6H8M11.5 7l3 3-3 3M14.5 10H8']]],
  mail: ['envelope', [['rect', 3, 5, 14, 10, 2], ['path', 'M3.6 6.2l6.4 4.8 6.4-4.8']]],
  lock: ['lock', [['rect', 4.8, 8.8, 10.4, 7.7, 1.8], ['path', 'M7 8.8V6.9a3 3 0 0 1 6 0v1.9']]],
  bag: ['bag', [['path', 'M5 7h10l-.8 8.4A1.6 1.6 0 0 1 12.6 17H7.4a1.6 1.6 0 0 1-1.6-1.6zM7.5 7V6a2.5 2.5 0 0 1 5 0v1']]],
  info: ['info.circle', [['circle', 10, 10, 6.5], ['path', 'M10 9.2v4.3'], ['dot', 10, 6.8]]],
  box: ['shippingbox', [['path', 'M10 3.2l6.2 3.1v7.4L10 16.8l-6.2-3.1V6.3zM3.8 6.3L10 9.4l6.2-3.1M10 9.4v7.4']]],
  key: ['key', [['circle', 7, 13, 3], ['path', 'M9.2 10.8L16 4M13.5 6.5l2 2']]],
};

const BRANDS = {
  google: {
    viewBox: '0 0 48 48',
    paths: [
      ['#EA4335', 'M24 9.5c3.54 0 6.71 1.22 9.21 3.6l6.85-6.85C35.9 2.38 30.47 0 24 0 14.62 0 6.51 5.38 2.56 13.22l7.98 6.19C12.43 13.72 17.74 9.5 24 9.5z'],
      ['#4285F4', 'M46.98 24.55c0-1.57-.15-3.09-.38-4.55H24v9.02h12.94c-.58 2.96-2.26 5.48-4.78 7.18l7.73 6c4.51-4.18 7.09-10.36 7.09-17.65z'],
      ['#FBBC05', 'M10.53 28.59c-.48-1.45-.76-2.99-.76-4.59s.27-3.14.76-4.59l-7.98-6.19C.92 16.46 0 20.12 0 24c0 3.88.92 7.54 2.56 10.78l7.97-6.19z'],
      ['#34A853', 'M24 48c6.48 0 11.93-2.13 15.89-5.81l-7.73-6c-2.15 1.45-4.92 2.3-8.16 2.3-6.26 0-11.57-4.22-13.47-9.91l-7.98 6.19C6.51 42.62 14.62 48 24 48z'],
    ],
  },
  apple: {
    viewBox: '0 0 24 24',
    paths: [
      [
        'currentColor',
        'M12.152 6.896c-.948 0-2.415-1.078-3.96-1.04-2.04.027-3.91 1.183-4.961 3.014-2.117 3.675-.546 9.103 1.519 12.09 1.013 1.454 2.208 3.09 3.792 3.039 1.52-.065 2.09-.987 3.935-.987 1.831 0 2.35.987 3.96.948 1.637-.026 2.676-1.48 3.676-2.948 1.156-1.688 1.636-3.325 1.662-3.415-.039-.013-3.182-1.221-3.22-4.857-.026-3.04 2.48-4.494 2.597-4.559-1.429-2.09-3.623-2.324-4.39-2.376-2-.156-3.675 1.09-4.61 1.09zM15.53 3.83c.843-1.012 1.4-2.427 1.245-3.83-1.207.052-2.662.805-3.532 1.818-.78.896-1.454 2.338-1.273 3.714 1.338.104 2.715-.688 3.56-1.702',
      ],
    ],
  },
};

let systemSymbols = null; // Promise<boolean>: does the system serve its symbols?
const probes = new Map();

function probe(name) {
  if (!probes.has(name)) {
    probes.set(
      name,
      new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve(img.naturalWidth > 0);
        img.onerror = () => resolve(false);
        img.src = `/sf/${name}.png`;
      }),
    );
  }
  return probes.get(name);
}

function useSystemSymbols() {
  if (!systemSymbols) systemSymbols = probe(SET.grid[0]);
  return systemSymbols;
}

function drawn(shapes) {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', '0 0 20 20');
  svg.setAttribute('fill', 'none');
  svg.setAttribute('stroke', 'currentColor');
  svg.setAttribute('stroke-width', '1.6');
  svg.setAttribute('stroke-linecap', 'round');
  svg.setAttribute('stroke-linejoin', 'round');
  for (const [kind, ...a] of shapes) {
    let el;
    if (kind === 'path') {
      el = document.createElementNS(SVG, 'path');
      el.setAttribute('d', a[0]);
    } else if (kind === 'circle' || kind === 'dot') {
      el = document.createElementNS(SVG, 'circle');
      el.setAttribute('cx', a[0]);
      el.setAttribute('cy', a[1]);
      el.setAttribute('r', kind === 'dot' ? '0.9' : a[2]);
      if (kind === 'dot') {
        el.setAttribute('fill', 'currentColor');
        el.setAttribute('stroke', 'none');
      }
    } else {
      el = document.createElementNS(SVG, 'rect');
      el.setAttribute('x', a[0]);
      el.setAttribute('y', a[1]);
      el.setAttribute('width', a[2]);
      el.setAttribute('height', a[3]);
      el.setAttribute('rx', a[4]);
    }
    svg.append(el);
  }
  return svg;
}

/** An icon for decoration next to a text; screen readers skip it. */
export function icon(name, cls = '') {
  const entry = SET[name];
  const span = h('span', { class: `icon ${cls}`.trim(), 'aria-hidden': 'true', dataset: { icon: name } });
  if (!entry) return span;
  span.append(drawn(entry[1]));
  useSystemSymbols().then(async (system) => {
    if (!system || !(await probe(entry[0]))) return;
    const sf = h('span', { class: 'sf' });
    sf.style.setProperty('--sf', `url("/sf/${entry[0]}.png")`);
    span.replaceChildren(sf);
    span.classList.add('system');
  });
  return span;
}

export function brand(name) {
  const b = BRANDS[name];
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', b.viewBox);
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('class', `brand brand-${name}`);
  for (const [fill, d] of b.paths) {
    const p = document.createElementNS(SVG, 'path');
    p.setAttribute('fill', fill);
    p.setAttribute('d', d);
    svg.append(p);
  }
  return svg;
}
