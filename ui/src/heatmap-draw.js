// Paints the heatmap on two canvases with Canvas 2D, on the CPU.
//
// The picture (cells) is painted from pixel data: a full redraw fills one
// ImageData of the panel's size (kept until the panel is resized); as time
// moves the picture is shifted left with drawImage by the columns that
// passed, and only the new columns are painted, from one reused ImageData
// NEW_COLUMNS wide. The overlay (best bid and ask lines, prints, the
// rewound moment, the hovered cell) is cleared and drawn again at each
// change: its cost follows the columns and prints on view, not the cells.
//
// Costs: a full redraw touches every pixel once (360 x 450 at the default
// size) and counts the visible cells for the scale; a live step touches
// only the new columns' pixels plus one drawImage.

import { bestLineY, columnStartAt, priceRow, topOfRow, xOfMoment, yOfRow } from './heatmap-geometry.js';
import { PACKED_PALETTE, packColour } from './heatmap-scale.js';

const NEW_COLUMNS = 64;
// The largest print's circle radius, px; the smallest is MIN_RADIUS
const MAX_RADIUS = 12;
const MIN_RADIUS = 1.5;

function cssColour(style, name, fallback) {
  const value = style.getPropertyValue(name).trim();
  return value === '' ? fallback : value;
}

function rgbOf(text) {
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(text);
  if (hex === null) return [0, 0, 0];
  const digits = hex[1].length === 3 ? [...hex[1]].map((d) => d + d).join('') : hex[1];
  return [0, 2, 4].map((i) => parseInt(digits.slice(i, i + 2), 16));
}

export class HeatmapPainter {
  constructor(canvas, overlay, colourSource) {
    this.canvas = canvas;
    this.overlay = overlay;
    this.colourSource = colourSource;
    this.context = canvas.getContext('2d', { alpha: false, willReadFrequently: true });
    this.overlayContext = overlay.getContext('2d');
    this.full = null;
    this.columnsImage = null;
    this.colours = null;
  }

  // The canvases' pixel size; returns whether it changed (the picture is then lost).
  resize(width, height) {
    if (this.canvas.width === width && this.canvas.height === height) return false;
    for (const canvas of [this.canvas, this.overlay]) {
      canvas.width = width;
      canvas.height = height;
    }
    this.full = null;
    this.columnsImage = null;
    return true;
  }

  // The theme's colours, read again at every full redraw.
  readColours() {
    const style = getComputedStyle(this.colourSource);
    const empty = cssColour(style, '--heatmap-empty', '#0b0b14');
    this.colours = {
      empty: packColour(rgbOf(empty)),
      bidLine: cssColour(style, '--heatmap-bid-line', '#00c850'),
      askLine: cssColour(style, '--heatmap-ask-line', '#dc3232'),
      buy: cssColour(style, '--heatmap-buy', '#3ad07a'),
      sell: cssColour(style, '--heatmap-sell', '#ff5a5a'),
      between: cssColour(style, '--heatmap-between', '#d0d0d0'),
      outline: cssColour(style, '--heatmap-large-outline', '#fff'),
      marker: cssColour(style, '--heatmap-marker', '#ff8c00'),
    };
  }

  // Paints pixel column x of `pixels` (a Uint32Array `stride` wide) from `column` (or empty).
  paintColumn(pixels, stride, px, g, column, scale) {
    const empty = this.colours.empty;
    const height = g.height;
    if (column === undefined) {
      for (let y = 0, i = px; y < height; y++, i += stride) pixels[i] = empty;
      return;
    }
    const map = scale.byteMap(column.scale);
    const cells = column.cells;
    const count = cells.length;
    for (let y = 0, i = px; y < height; y++, i += stride) {
      const cell = g.centreRow + Math.floor((g.middle - y - 1) / g.pxPerRow) - column.lowRow;
      const b = cell >= 0 && cell < count ? cells[cell] : 0;
      pixels[i] = b === 0 ? empty : PACKED_PALETTE[map[b]];
    }
  }

  // The whole picture from the store.
  redraw(g, store) {
    const { width, height } = g;
    if (this.full === null || this.full.width !== width || this.full.height !== height) {
      this.full = this.context.createImageData(width, height);
    }
    const pixels = new Uint32Array(this.full.data.buffer);
    for (let x = 0; x < width; x++) this.paintColumn(pixels, width, x, g, store.at(columnStartAt(g, x)), store.scale);
    this.context.putImageData(this.full, 0, 0);
  }

  // The picture moved `count` columns left: the rest is shifted, the new columns painted.
  shift(g, store, count) {
    const { width, height } = g;
    if (count >= width) {
      this.redraw(g, store);
      return;
    }
    if (count > 0) {
      this.context.globalCompositeOperation = 'copy';
      this.context.drawImage(this.canvas, count, 0, width - count, height, 0, 0, width - count, height);
      this.context.globalCompositeOperation = 'source-over';
    }
    this.paintColumns(g, store, width - Math.max(1, count), width);
  }

  // Paints pixel columns [from, to) again (the newest, still filling).
  paintColumns(g, store, from, to) {
    const height = g.height;
    if (this.columnsImage === null || this.columnsImage.height !== height) {
      this.columnsImage = this.context.createImageData(NEW_COLUMNS, height);
    }
    const pixels = new Uint32Array(this.columnsImage.data.buffer);
    for (let start = Math.max(0, from); start < to; start += NEW_COLUMNS) {
      const count = Math.min(NEW_COLUMNS, to - start);
      for (let i = 0; i < count; i++) {
        this.paintColumn(pixels, NEW_COLUMNS, i, g, store.at(columnStartAt(g, start + i)), store.scale);
      }
      this.context.putImageData(this.columnsImage, start, 0, 0, 0, count, height);
    }
  }

  // The overlay: best bid and ask lines, prints, the rewound moment, the hovered cell.
  drawOverlay(g, store, { marker, hover, largeThreshold }) {
    const ctx = this.overlayContext;
    ctx.clearRect(0, 0, g.width, g.height);
    const step = store.step;
    if (step === null) return;
    this.drawBestLine(ctx, g, store, 'bid', this.colours.bidLine);
    this.drawBestLine(ctx, g, store, 'ask', this.colours.askLine);
    this.drawPrints(ctx, g, store, largeThreshold);
    if (marker !== null) {
      const x = Math.floor(xOfMoment(g, marker)) + 0.5;
      if (x >= 0 && x <= g.width) {
        ctx.strokeStyle = this.colours.marker;
        ctx.lineWidth = 1;
        ctx.beginPath();
        ctx.moveTo(x, 0);
        ctx.lineTo(x, g.height);
        ctx.stroke();
      }
    }
    if (hover !== null) {
      ctx.strokeStyle = this.colours.outline;
      ctx.lineWidth = 1;
      ctx.strokeRect(Math.floor(hover.x) - 0.5, topOfRow(g, hover.row) - 0.5, 2, g.pxPerRow + 1);
    }
  }

  drawBestLine(ctx, g, store, side, colour) {
    ctx.strokeStyle = colour;
    ctx.lineWidth = 1;
    ctx.beginPath();
    let drawing = false;
    for (let x = 0; x < g.width; x++) {
      const column = store.at(columnStartAt(g, x));
      const price = column === undefined ? null : column[side];
      if (price === null) {
        drawing = false;
        continue;
      }
      const y = bestLineY(g, priceRow(price, store.step), side) + 0.5;
      if (drawing) ctx.lineTo(x + 1, y);
      else ctx.moveTo(x, y);
      ctx.lineTo(x + 1, y);
      drawing = true;
    }
    ctx.stroke();
  }

  drawPrints(ctx, g, store, largeThreshold) {
    const from = g.rightMs - g.width * g.columnMs;
    let largest = 0;
    store.forEachPrint(from, g.rightMs, (print) => {
      if (print.size > largest) largest = print.size;
    });
    if (largest === 0) return;
    const colours = this.colours;
    store.forEachPrint(from, g.rightMs, (print) => {
      const radius = Math.max(MIN_RADIUS, MAX_RADIUS * Math.sqrt(print.size / largest));
      ctx.beginPath();
      ctx.arc(xOfMoment(g, print.t), yOfRow(g, priceRow(print.price, store.step)), radius, 0, 2 * Math.PI);
      ctx.fillStyle = colours[print.side];
      ctx.globalAlpha = 0.75;
      ctx.fill();
      ctx.globalAlpha = 1;
      if (print.size > 0 && print.size >= largeThreshold) {
        ctx.strokeStyle = colours.outline;
        ctx.lineWidth = 1.5;
        ctx.stroke();
      }
    });
  }
}
