// A made-up book's history as the back end sends heatmap columns: a mid
// that wanders a tick now and then, bids resting below it and asks above
// on about two rows in three, each size kept until it changes now and then,
// sizes growing towards the touch, a few large orders that rest for a
// while, and print sums at the bid and the ask.
// Each column is trimmed to its rows and scaled to its own largest size,
// as the back end sends them. Reproducible: the same arguments give the
// same columns. For the page's figures and pictures; tests build their
// exact columns with heatmapColumn (payloads.js).
import { heatmapColumns, heatmapPrint } from './payloads.js';

// A reproducible stream of numbers in [0, 1)
export function seededRandom(seed) {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

// The chance that a row's resting size changes from one column to the next
const CHANGE_CHANCE = 0.03;

const byteOf = (size, scale) => Math.max(1, Math.min(255, Math.round((255 * Math.log1p(size)) / Math.log1p(scale))));
const price = (row, step) => Number((row * step).toFixed(step < 0.01 ? 4 : 2));

// `count` columns of `columnMs` from `fromMs`, `rows` rows each around a mid
// starting at row `midRow` (a row is price / step); `printsPerColumn` print sums each (a fraction: on average).
export function syntheticHeatmap({ fromMs, count, columnMs, rows = 200, midRow = 1001, step = 0.01, seed = 7, printsPerColumn = 5 }) {
  const next = seededRandom(seed);
  const columns = [];
  const prints = [];
  // Large orders: [row offset from the starting mid, size, first column, last column]
  const large = [[-12, 40_000, 0.1, 0.8], [15, 25_000, 0.3, 1], [-30, 12_000, 0, 0.5]]
    .map(([offset, size, from, to]) => ({ row: midRow + offset, size, from: Math.floor(from * count), to: Math.floor(to * count) }));
  let mid = midRow;
  // The size resting at each row (by row), kept from column to column until it changes
  const resting = new Map();
  for (let i = 0; i < count; i++) {
    const t = fromMs + i * columnMs;
    if (next() < 0.04) mid += next() < 0.5 ? -1 : 1;
    const lowRow = mid - Math.floor(rows / 2);
    const sizes = Array.from({ length: rows }, (_, r) => {
      const row = lowRow + r;
      if (row === mid) return 0;
      if (!resting.has(row) || next() < CHANGE_CHANCE) {
        resting.set(row, next() < 0.35 ? 0 : 100 * (1 + Math.floor(next() * 10)) + Math.max(0, 20 - Math.abs(row - mid)) * 150);
      }
      return resting.get(row);
    });
    for (const order of large) {
      if (i >= order.from && i <= order.to && order.row >= lowRow && order.row < lowRow + rows) sizes[order.row - lowRow] = order.size;
    }
    const scale = Math.max(1, ...sizes);
    const cells = Buffer.from(sizes.map((size) => (size === 0 ? 0 : byteOf(size, scale))));
    columns.push({
      t_ms: t, bid: price(mid - 1, step), ask: price(mid + 1, step), low: price(lowRow, step), scale, cells: cells.toString('base64'),
    });
    const printCount = Math.floor(printsPerColumn) + (next() < printsPerColumn % 1 ? 1 : 0);
    for (let p = 0; p < printCount; p++) {
      const side = next() < 0.5 ? 'buy' : 'sell';
      const size = 100 * (1 + Math.floor(next() ** 3 * 40));
      prints.push(heatmapPrint({ t_ms: t, price: price(side === 'buy' ? mid + 1 : mid - 1, step), size, side }));
    }
  }
  return heatmapColumns({ column_ms: columnMs, price_step: step, columns, prints });
}
