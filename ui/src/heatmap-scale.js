// The heatmap's colour scale: a perceptual palette of 256 colours (dark
// blue through green to yellow, lightness rising evenly), and the map from
// a resting size to its place on it. By default a size's place is its
// percentile among the sizes on view (the share of visible cells at or
// below it), so one huge order does not wash out the rest; the log option
// places it by log(1 + size) against the largest on view.
//
// A scale is built from the cells on view at a full redraw (one pass over
// them into a histogram of LEVELS log bins) and kept until the next one;
// columns drawn meanwhile are placed on it. Per column scale it keeps one
// 256-entry table from size byte to palette index, so a cell costs one
// lookup.

import { sizeOfByte } from './heatmap-columns.js';

export const PALETTE_SIZE = 256;
const LEVELS = 1024;

// Stops of the palette, [r, g, b], evenly spaced
const STOPS = [
  [48, 18, 94], [59, 50, 140], [48, 84, 160], [33, 114, 158], [28, 141, 150],
  [36, 168, 132], [82, 192, 103], [146, 210, 68], [210, 222, 44], [253, 231, 37],
];

function paletteColour(index) {
  const at = (index / (PALETTE_SIZE - 1)) * (STOPS.length - 1);
  const i = Math.min(STOPS.length - 2, Math.floor(at));
  const f = at - i;
  return STOPS[i].map((channel, c) => Math.round(channel + (STOPS[i + 1][c] - channel) * f));
}

export const PALETTE = Array.from({ length: PALETTE_SIZE }, (_, i) => paletteColour(i));

// A colour as the Uint32 of little-endian RGBA pixel data
export const packColour = ([r, g, b]) => ((255 << 24) | (b << 16) | (g << 8) | r) >>> 0;
export const PACKED_PALETTE = Uint32Array.from(PALETTE, packColour);

export class SizeScale {
  constructor() {
    this.logMax = 0;
    this.log = false;
    this.indexOfLevel = new Uint8Array(LEVELS);
    this.byteMaps = new Map();
    this.histogram = new Uint32Array(LEVELS);
    this.count = 0;
    this.sizes = [0, 0];
  }

  // Starts a build: the largest size on view first (from the columns' scales).
  begin(largest, log) {
    this.log = log;
    this.logMax = Math.log1p(Math.max(1, largest));
    this.histogram.fill(0);
    this.count = 0;
    this.byteMaps.clear();
  }

  levelOf(size) {
    return Math.min(LEVELS - 1, Math.floor((Math.log1p(size) / this.logMax) * (LEVELS - 1)));
  }

  // Counts one visible cell of size byte b of a column of `scale` (b > 0).
  countByte(b, scale) {
    this.histogram[this.levelOfByte(b, scale)]++;
    this.count++;
  }

  levelOfByte(b, scale) {
    return this.levelOf(sizeOfByte(b, scale));
  }

  // Ends a build: each level's palette index.
  end() {
    let below = 0;
    for (let level = 0; level < LEVELS; level++) {
      below += this.histogram[level];
      const place = this.log ? level / (LEVELS - 1) : this.count === 0 ? 1 : below / this.count;
      this.indexOfLevel[level] = Math.round(place * (PALETTE_SIZE - 1));
    }
    this.sizes = [this.count === 0 ? 0 : this.sizeAtPlace(0), Math.expm1(this.logMax)];
  }

  // The smallest size at or above a share of the cells on view
  sizeAtPlace(share) {
    let below = 0;
    for (let level = 0; level < LEVELS; level++) {
      below += this.histogram[level];
      if (below > share * this.count) return Math.expm1((level / (LEVELS - 1)) * this.logMax);
    }
    return Math.expm1(this.logMax);
  }

  // The palette index of a size
  indexOfSize(size) {
    return this.indexOfLevel[this.levelOf(size)];
  }

  // Size byte -> palette index, for columns of `scale` (entry 0 unused)
  byteMap(scale) {
    let map = this.byteMaps.get(scale);
    if (map === undefined) {
      map = new Uint8Array(256);
      for (let b = 1; b < 256; b++) map[b] = this.indexOfLevel[this.levelOfByte(b, scale)];
      this.byteMaps.set(scale, map);
    }
    return map;
  }
}
