// The columns the heatmap draws, at the time step on view: one per bucket
// of `columnMs`, each the largest resting size per price row in the bucket
// (bytes on a log scale against the column's own `scale`, as the back end
// sends them), the best bid and ask at the bucket's end. Finer columns
// (the live ones are the finest, 100 ms) are merged into the bucket that
// holds them: the larger size of each row wins, so a column heard twice
// (live and in a range answer) is the same column.
//
// And the prints: those heard live since the panel opened, and those of
// the last range answer, which stand only for moments before the first
// live column (live prints are never counted twice).
//
// Memory: at most MAX_COLUMNS columns of at most MAX_ROWS bytes each
// (2,400 x 2,000 bytes, under 5 MB, and about 1.2 MB at the default 512-row
// live window) and MAX_PRINTS prints of each kind; the oldest go first.

import { isNumber } from './format.js';
import { priceRow } from './heatmap-geometry.js';

export const MAX_COLUMNS = 2400;
export const MAX_ROWS = 2000;
export const MAX_PRINTS = 20000;

// The size byte b stands for, against `scale` (the size byte 255 stands for)
export function sizeOfByte(b, scale) {
  return b === 0 ? 0 : Math.expm1((b / 255) * Math.log1p(scale));
}

export function byteOfSize(size, scale) {
  if (!(size > 0) || !(scale > 0)) return 0;
  return Math.max(1, Math.min(255, Math.round((255 * Math.log1p(size)) / Math.log1p(scale))));
}

function decodeCells(text) {
  if (typeof text !== 'string') return null;
  let binary;
  try {
    binary = atob(text);
  } catch {
    return null;
  }
  if (binary.length > MAX_ROWS) return null;
  const cells = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) cells[i] = binary.charCodeAt(i);
  return cells;
}

const priceOrNull = (value) => (isNumber(value) ? value : null);

// A column as sent, read: {t, end, bid, ask, lowRow, cells, scale}, or null when malformed.
export function readColumn(raw, step, columnMs) {
  if (raw === null || typeof raw !== 'object' || !isNumber(raw.t_ms) || !isNumber(raw.low)) return null;
  const cells = decodeCells(raw.cells);
  if (cells === null) return null;
  const scale = isNumber(raw.scale) && raw.scale > 0 ? raw.scale : 1;
  return {
    t: raw.t_ms, end: raw.t_ms + columnMs, bid: priceOrNull(raw.bid), ask: priceOrNull(raw.ask),
    lowRow: priceRow(raw.low, step), cells, scale,
  };
}

// A print as sent, [t_ms, price, size, side], read: {t, price, size, side}, or null when malformed.
export function readPrint(raw) {
  if (!Array.isArray(raw)) return null;
  const [t, price, size, side] = raw;
  if (!isNumber(t) || !isNumber(price) || !isNumber(size)) return null;
  return { t, price, size, side: side === 'buy' || side === 'sell' ? side : 'between' };
}

// The column's size at price row `row` (0 where nothing rested)
export function sizeAtRow(column, row) {
  const i = row - column.lowRow;
  return i < 0 || i >= column.cells.length ? 0 : sizeOfByte(column.cells[i], column.scale);
}

// `into` with `from` merged in: each row's larger size, the later column's bid and ask.
function mergeColumns(into, from) {
  const lowRow = Math.min(into.lowRow, from.lowRow);
  const highRow = Math.min(lowRow + MAX_ROWS, Math.max(into.lowRow + into.cells.length, from.lowRow + from.cells.length));
  const scale = Math.max(into.scale, from.scale);
  const sameShape = into.lowRow === from.lowRow && into.cells.length === from.cells.length && into.scale === from.scale;
  let cells;
  if (sameShape) {
    cells = into.cells;
    for (let i = 0; i < cells.length; i++) if (from.cells[i] > cells[i]) cells[i] = from.cells[i];
  } else {
    cells = new Uint8Array(highRow - lowRow);
    for (let row = lowRow; row < highRow; row++) {
      cells[row - lowRow] = byteOfSize(Math.max(sizeAtRow(into, row), sizeAtRow(from, row)), scale);
    }
  }
  const later = from.end >= into.end;
  return {
    t: into.t, end: Math.max(into.end, from.end), lowRow, cells, scale,
    bid: later ? from.bid : into.bid, ask: later ? from.ask : into.ask,
  };
}

export class ColumnStore {
  constructor() {
    this.columnMs = 100;
    this.step = null;
    this.buckets = new Map();
    this.newestEnd = null;
    this.livePrints = [];
    this.rangePrints = [];
    // The start of the first live column heard; range prints stand for earlier moments only
    this.liveFrom = null;
  }

  // Everything forgotten: a new stream, or a new price step.
  clear() {
    this.buckets.clear();
    this.newestEnd = null;
    this.livePrints = [];
    this.rangePrints = [];
    this.liveFrom = null;
  }

  // A new time step: the columns held are merged into its buckets when it
  // is coarser (what is on view stays). When finer they are dropped, and the
  // prints with them: the range asked next reaches the live edge and brings
  // both again, up to the next live column.
  setColumnMs(columnMs) {
    if (columnMs === this.columnMs) return;
    const old = [...this.buckets.values()];
    const coarser = columnMs > this.columnMs && columnMs % this.columnMs === 0;
    this.buckets.clear();
    this.columnMs = columnMs;
    if (coarser) {
      for (const column of old) this.put(column);
      return;
    }
    this.livePrints = [];
    this.rangePrints = [];
    this.liveFrom = null;
  }

  // A price step other than the one held: what is held is dropped.
  takeStep(step) {
    if (!isNumber(step) || step <= 0) return false;
    if (this.step !== null && Math.abs(step - this.step) < 1e-12) return true;
    this.clear();
    this.step = step;
    return true;
  }

  // Puts a read column (of columnMs or finer) into its bucket.
  put(column) {
    const t = Math.floor(column.t / this.columnMs) * this.columnMs;
    const placed = { ...column, t };
    const held = this.buckets.get(t);
    this.buckets.set(t, held === undefined ? placed : mergeColumns(held, placed));
    if (this.newestEnd === null || t + this.columnMs > this.newestEnd) this.newestEnd = t + this.columnMs;
    if (this.buckets.size > MAX_COLUMNS) this.dropOldest();
  }

  dropOldest() {
    const starts = [...this.buckets.keys()].sort((a, b) => a - b);
    for (const t of starts.slice(0, this.buckets.size - MAX_COLUMNS)) this.buckets.delete(t);
  }

  at(t) {
    return this.buckets.get(t);
  }

  // Live columns and prints, read from a heatmap-columns event; returns the
  // columns read (in their buckets' order).
  takeLive(columns, prints) {
    for (const column of columns) {
      if (this.liveFrom === null || column.t < this.liveFrom) this.liveFrom = column.t;
      this.put(column);
    }
    for (const print of prints) this.livePrints.push(print);
    if (this.livePrints.length > MAX_PRINTS) {
      this.livePrints.splice(0, this.livePrints.length - MAX_PRINTS);
      this.liveFrom = Math.max(this.liveFrom ?? -Infinity, this.livePrints[0].t);
    }
  }

  // A range answer: its columns merged, its prints standing for moments before the live ones.
  takeRange(columns, prints) {
    for (const column of columns) this.put(column);
    this.rangePrints = prints.length > MAX_PRINTS ? prints.slice(prints.length - MAX_PRINTS) : prints;
  }

  // Calls `visit(print)` for every print of [from, to).
  forEachPrint(from, to, visit) {
    const liveFrom = this.liveFrom ?? Infinity;
    for (const print of this.rangePrints) if (print.t >= from && print.t < to && print.t < liveFrom) visit(print);
    for (const print of this.livePrints) if (print.t >= from && print.t < to) visit(print);
  }
}
