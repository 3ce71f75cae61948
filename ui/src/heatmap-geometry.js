// Where the heatmap puts a moment and a price: pixel column x holds one
// column of `columnMs` (the newest ends at `rightMs`, the panel's right
// edge), pixel rows hold price rows of `pxPerRow` pixels, with price row
// `centreRow` just above the middle. A price row is the price over the
// price step, rounded (price 33.90 at step 0.01 is row 3390), so rows of
// columns with different lows line up without adding floats. Owns nothing
// but arithmetic.

// The time steps the wheel goes through, ms per pixel column; beyond the
// last, whole minutes doubling until the session fits.
export const COLUMN_STEPS_MS = [100, 200, 500, 1000, 2000, 5000, 10000, 15000, 30000, 60000];
// Pixels per price row that Shift+wheel goes through
export const ROW_HEIGHTS = [1, 2, 3, 4, 6, 8, 12, 16];

export const priceRow = (price, step) => Math.round(price / step);

export function geometry({ width, height, columnMs, rightMs, centreRow, pxPerRow }) {
  return { width, height, columnMs, rightMs, centreRow, pxPerRow, middle: Math.floor(height / 2) };
}

// The start of the column pixel x shows (whole columns; x may be fractional)
export function columnStartAt(g, x) {
  return g.rightMs - (g.width - Math.floor(x)) * g.columnMs;
}

// The moment under pixel x (fractional x: inside its column)
export function momentAt(g, x) {
  return Math.round(g.rightMs - (g.width - x) * g.columnMs);
}

// The pixel x (fractional) of moment t
export function xOfMoment(g, t) {
  return g.width - (g.rightMs - t) / g.columnMs;
}

// The price row pixel row y shows: row r takes the pxPerRow pixels from topOfRow(r) down
export function rowAt(g, y) {
  return g.centreRow + Math.floor((g.middle - Math.floor(y) - 1) / g.pxPerRow);
}

// The top pixel of price row `row`
export function topOfRow(g, row) {
  return g.middle - (row - g.centreRow + 1) * g.pxPerRow;
}

// The pixel y of the middle of price row `row`
export function yOfRow(g, row) {
  return topOfRow(g, row) + g.pxPerRow / 2;
}

// The pixel y of the best bid's or ask's line (side 'bid' or 'ask'): the
// outer pixel row of its price row, the bid's bottom and the ask's top, so
// the line lies between the inside market and the book beyond it and never
// covers a neighbouring row (taller rows keep the rest of their colour).
export function bestLineY(g, row, side) {
  const top = topOfRow(g, row);
  return side === 'bid' ? top + g.pxPerRow - 1 : top;
}

// The price rows on view, lowest and highest
export function rowsOnView(g) {
  return { low: rowAt(g, g.height - 1), high: rowAt(g, 0) };
}

// Whether price row `row` is outside the middle half of the rows on view:
// the picture then centres on it again.
export function leavesMiddleHalf(g, row) {
  const quarter = g.height / 4 / g.pxPerRow;
  return Math.abs(row - g.centreRow) > quarter;
}

// The first column start at or after `t`, on the grid of `columnMs`
export const alignUp = (t, columnMs) => Math.ceil(t / columnMs) * columnMs;
export const alignDown = (t, columnMs) => Math.floor(t / columnMs) * columnMs;

// The next time step coarser (1) or finer (-1) than `columnMs`; the
// coarsest is the first step that shows `sessionMs` in `width` columns.
export function stepColumnMs(columnMs, step, sessionMs, width) {
  const steps = [...COLUMN_STEPS_MS];
  while (steps[steps.length - 1] * width < sessionMs) steps.push(steps[steps.length - 1] * 2);
  let index = steps.findIndex((ms) => ms >= columnMs);
  if (index < 0) index = steps.length - 1;
  if (step < 0 && steps[index] > columnMs) return steps[Math.max(0, index - 1)];
  return steps[Math.min(steps.length - 1, Math.max(0, index + step))];
}

export function stepRowHeight(pxPerRow, step) {
  const index = Math.max(0, ROW_HEIGHTS.indexOf(pxPerRow));
  return ROW_HEIGHTS[Math.min(ROW_HEIGHTS.length - 1, Math.max(0, index + step))];
}
