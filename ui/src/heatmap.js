// The depth heatmap (#heatmap), left of the ladder: the kept session's
// resting sizes by price (up) and time (left to right, the newest at the
// right edge), prints as circles, the best bid and ask as lines. Opened and
// closed by `h` and the tool bar's Heatmap button through the view's
// `heatmap`; its width is the view's `heatmap_width`, changed by dragging
// its right edge (the window grows and shrinks by it, the back end's and
// the shell's part).
//
// The back end builds the columns: live ones come in "heatmap-columns"
// events while the panel is open, the rest through `heatmap_range` (the
// picture on view at the time step on view, asked again when the view
// leaves what was asked). The page never rebuilds the book.
//
// The wheel zooms time around the pointer (100 ms per pixel column up to
// the whole session), Shift+wheel changes the pixels per price row, a drag
// scrolls back, a double click returns to the live edge (and the ladder to
// live). A click rewinds the window to the moment under the pointer;
// while rewound a line marks the moment. The price centres on the middle
// of the spread and follows it only when it leaves the middle half.
//
// Closed, it costs nothing: no listener work, no observer, no drawing.

import { HEATMAP_MAX_WIDTH, HEATMAP_MIN_WIDTH } from 'tessival:shared-limits';
import { bridge } from './bridge.js';
import { byId, setText } from './dom.js';
import { errorText, fmtPrice, fmtVolume, isNumber } from './format.js';
import { ColumnStore, MAX_ROWS, readColumn, readPrint, sizeAtRow } from './heatmap-columns.js';
import { HeatmapPainter } from './heatmap-draw.js';
import {
  alignDown, alignUp, columnStartAt, geometry, leavesMiddleHalf, momentAt, priceRow, rowAt, rowsOnView,
  stepColumnMs, stepRowHeight, xOfMoment,
} from './heatmap-geometry.js';
import { PALETTE, SizeScale } from './heatmap-scale.js';
import { leaveRewind, onRewindMoment, rewindTo, rewoundMoment } from './rewind.js';
import { oldestKept, wallClockOf } from './session.js';
import { livePrintThreshold } from './time-and-sales.js';
import { changeView, currentView, onViewChange, toggleHeatmap } from './view.js';

// A pointer that moves this far while pressed drags instead of clicking
const DRAG_PX = 3;

const panel = byId('heatmap');
const plot = byId('heatmap-plot');
const canvas = byId('heatmap-canvas');
const overlay = byId('heatmap-overlay');
const button = byId('heatmap-button');
const legendBar = byId('heatmap-legend-bar');
const legendLow = byId('heatmap-legend-low');
const legendHigh = byId('heatmap-legend-high');
const logBox = byId('heatmap-log');
const hoverLine = byId('heatmap-hover');
const edge = byId('heatmap-edge');

const store = new ColumnStore();
store.scale = new SizeScale();
const painter = new HeatmapPainter(canvas, overlay, panel);

let open = false;
let observer = null;
// The time step on view, the right edge's moment (null: the live edge),
// the price row at the middle (null: none yet) and the pixels per row
let columnMs = 100;
let rightMs = null;
let centreRow = null;
let pxPerRow = 1;
// The end of the newest live column heard
let liveEnd = null;
// The right edge as last drawn (live: how far the picture has moved)
let drawnRight = null;
// Columns on view when the scale was built at the last full redraw, and the right edge then
let scaledColumns = 0;
let scaledRight = null;
// The range asked for last ({columnMs, from, to, low, high}), one request at a time
let asked = null;
let rangeInFlight = false;
let rangeWanted = false;
// The hovered cell ({x, row}) and the press being dragged
let hover = null;
let press = null;
let frame = 0;
let fullRedrawWanted = false;

export function heatmapShown() {
  return open;
}

function plotSize() {
  return { width: Math.max(1, Math.round(plot.clientWidth)), height: Math.max(1, Math.round(plot.clientHeight)) };
}

function shownRight() {
  if (rightMs !== null) return rightMs;
  return liveEnd === null ? 0 : alignUp(liveEnd, columnMs);
}

function currentGeometry() {
  const { width, height } = plotSize();
  return geometry({ width, height, columnMs, rightMs: shownRight(), centreRow: centreRow ?? 0, pxPerRow });
}

// How long the session has been kept, for the coarsest time step
function sessionSpan() {
  return liveEnd === null ? 0 : liveEnd - oldestKept();
}

// The price of a row, with no more decimals than the step has
function priceOfRow(row) {
  const step = store.step;
  let decimals = 0;
  while (decimals < 8 && Math.abs(Math.round(step * 10 ** decimals) - step * 10 ** decimals) > 1e-9) decimals++;
  return Number((row * step).toFixed(decimals));
}

// ---- the scale and the legend

function rebuildScale(g) {
  const scale = store.scale;
  const { low, high } = rowsOnView(g);
  let largest = 0;
  const visible = [];
  for (let x = 0; x < g.width; x++) {
    const column = store.at(columnStartAt(g, x));
    if (column === undefined) continue;
    visible.push(column);
    if (column.scale > largest) largest = column.scale;
  }
  scale.begin(largest, logBox.checked);
  for (const column of visible) {
    const from = Math.max(0, low - column.lowRow);
    const to = Math.min(column.cells.length, high + 1 - column.lowRow);
    for (let i = from; i < to; i++) if (column.cells[i] !== 0) scale.countByte(column.cells[i], column.scale);
  }
  scale.end();
  scaledColumns = visible.length;
  scaledRight = g.rightMs;
  showLegend(scale);
}

function showLegend(scale) {
  const context = legendBar.getContext('2d');
  const image = context.createImageData(PALETTE.length, 1);
  PALETTE.forEach(([r, g, b], i) => image.data.set([r, g, b, 255], i * 4));
  context.putImageData(image, 0, 0);
  const [low, high] = scale.sizes;
  setText(legendLow, scale.count === 0 ? '' : fmtVolume(Math.round(low)));
  setText(legendHigh, scale.count === 0 ? '' : fmtVolume(Math.round(high)));
  legendBar.title = scale.log ? 'Colour by log size' : 'Colour by percentile of the sizes on view';
}

// ---- drawing

function drawOverlay(g) {
  const marker = rewoundMoment();
  painter.drawOverlay(g, store, { marker, hover, largeThreshold: livePrintThreshold() });
}

function redrawAll() {
  fullRedrawWanted = false;
  const g = currentGeometry();
  painter.resize(g.width, g.height);
  painter.readColours();
  rebuildScale(g);
  painter.redraw(g, store);
  drawnRight = g.rightMs;
  drawOverlay(g);
}

// Draws at the next animation frame (a drag or hover moves many times a frame).
function drawSoon(full) {
  if (full) fullRedrawWanted = true;
  if (frame === 0) frame = requestAnimationFrame(drawFrame);
}

function drawFrame() {
  frame = 0;
  if (!open) return;
  if (fullRedrawWanted) redrawAll();
  else drawOverlay(currentGeometry());
}

// The picture re-scales when the columns on view have doubled or it has
// moved a whole width since the scale was built: a few redraws while the
// panel fills, then one per width of time.
function scaleIsStale(g) {
  if (scaledRight === null) return true;
  const moved = (g.rightMs - scaledRight) / g.columnMs;
  if (moved >= g.width) return true;
  return scaledColumns < g.width && Math.min(g.width, scaledColumns + moved) >= 2 * Math.max(1, scaledColumns);
}

// After live columns: live, the picture moves on by the columns passed
// (painting only the new ones), unless it must be drawn whole.
function showLiveColumns(newest) {
  const g = currentGeometry();
  if (newest !== null && isNumber(newest.bid) && isNumber(newest.ask)) {
    const row = priceRow((newest.bid + newest.ask) / 2, store.step);
    if (centreRow === null || leavesMiddleHalf(g, row)) {
      centreRow = row;
      fullRedrawWanted = true;
    }
  }
  if (rightMs !== null) {
    drawSoon(false);
    return;
  }
  const moved = drawnRight === null ? Infinity : (g.rightMs - drawnRight) / columnMs;
  if (fullRedrawWanted || moved === Infinity || scaleIsStale(g)) {
    drawSoon(true);
    return;
  }
  painter.shift(g, store, moved);
  drawnRight = g.rightMs;
  drawOverlay(g);
}

export function onHeatmapColumns(p) {
  if (!open || p === null || typeof p !== 'object') return;
  const stepBefore = store.step;
  if (!store.takeStep(p.price_step)) return;
  if (stepBefore !== store.step) {
    asked = null;
    centreRow = null;
  }
  const ms = isNumber(p.column_ms) && p.column_ms > 0 ? p.column_ms : 100;
  const columns = (Array.isArray(p.columns) ? p.columns : []).map((raw) => readColumn(raw, store.step, ms)).filter(Boolean);
  const prints = (Array.isArray(p.prints) ? p.prints : []).map(readPrint).filter(Boolean);
  store.takeLive(columns, prints);
  let newest = null;
  for (const column of columns) {
    if (liveEnd === null || column.end > liveEnd) liveEnd = column.end;
    if (newest === null || column.t > newest.t) newest = column;
  }
  showLiveColumns(newest);
  askForHistory();
}

// ---- history through heatmap_range

// What the view needs: its span (and as much again before it) at its time
// step, the rows on view and half as many above and below.
function neededRange() {
  const g = currentGeometry();
  const span = g.width * columnMs;
  const to = g.rightMs;
  const from = Math.max(0, alignDown(to - 2 * span, columnMs));
  const { low, high } = rowsOnView(g);
  const margin = Math.floor((high - low) / 2);
  const rows = Math.min(MAX_ROWS - 1, high - low + 2 * margin);
  const lowRow = Math.round((low + high) / 2 - rows / 2);
  return { columnMs, from, to, low: lowRow, high: lowRow + rows };
}

function coveredBy(range, wanted) {
  if (range === null || range.columnMs !== wanted.columnMs) return false;
  const liveCovers = store.liveFrom !== null && range.to >= store.liveFrom;
  const toCovered = wanted.to <= range.to || liveCovers;
  return wanted.from >= range.from && toCovered && wanted.low >= range.low && wanted.high <= range.high;
}

function askForHistory() {
  if (!open || liveEnd === null || store.step === null) return;
  const wanted = neededRange();
  // Live at the finest step, what came before the first live column is asked once
  if (rightMs === null && columnMs === 100) wanted.to = Math.min(wanted.to, store.liveFrom ?? wanted.to);
  if (wanted.to <= wanted.from || coveredBy(asked, wanted)) return;
  if (rangeInFlight) {
    rangeWanted = true;
    return;
  }
  asked = wanted;
  rangeInFlight = true;
  const step = store.step;
  bridge.invoke('heatmap_range', {
    from_ms: wanted.from, to_ms: wanted.to, column_ms: wanted.columnMs,
    price_low: priceOfRow(wanted.low), price_high: priceOfRow(wanted.high),
  }).then((answer) => takeRange(answer, wanted, step), (error) => {
    console.error('heatmap_range failed:', errorText(error));
  }).finally(() => {
    rangeInFlight = false;
    if (rangeWanted) {
      rangeWanted = false;
      askForHistory();
    }
  });
}

function takeRange(answer, wanted, step) {
  if (!open || answer === null || typeof answer !== 'object' || step !== store.step) return;
  if (wanted.columnMs !== columnMs || !isNumber(answer.price_step) || Math.abs(answer.price_step - step) > 1e-12) return;
  const ms = isNumber(answer.column_ms) ? answer.column_ms : wanted.columnMs;
  const columns = (Array.isArray(answer.columns) ? answer.columns : []).map((raw) => readColumn(raw, step, ms)).filter(Boolean);
  const prints = (Array.isArray(answer.prints) ? answer.prints : []).map(readPrint).filter(Boolean);
  store.takeRange(columns, prints);
  drawSoon(true);
}

// ---- the trader's hand

function pointerX(event) {
  const box = overlay.getBoundingClientRect();
  return { x: event.clientX - box.left, y: event.clientY - box.top };
}

function goLive() {
  rightMs = null;
  drawSoon(true);
  askForHistory();
}

// Moves the right edge; reaching the live edge is live.
function setRight(right) {
  const live = liveEnd === null ? right : alignUp(liveEnd, columnMs);
  rightMs = right >= live ? null : right;
}

function onWheel(event) {
  const delta = event.deltaY !== 0 ? event.deltaY : event.deltaX;
  if (delta === 0) return;
  event.preventDefault();
  if (event.shiftKey) {
    pxPerRow = stepRowHeight(pxPerRow, delta < 0 ? 1 : -1);
    drawSoon(true);
    askForHistory();
    return;
  }
  const g = currentGeometry();
  const { x } = pointerX(event);
  const next = stepColumnMs(columnMs, delta > 0 ? 1 : -1, sessionSpan(), g.width);
  if (next === columnMs) return;
  const anchor = momentAt(g, x);
  columnMs = next;
  store.setColumnMs(next);
  setRight(alignUp(anchor + (g.width - x) * next, next));
  drawSoon(true);
  askForHistory();
}

function onPointerDown(event) {
  if (event.button !== 0) return;
  const g = currentGeometry();
  press = { x: pointerX(event).x, right: g.rightMs, dragging: false, id: event.pointerId };
  overlay.setPointerCapture(event.pointerId);
}

function onPointerMove(event) {
  const { x, y } = pointerX(event);
  if (press !== null) {
    const dx = x - press.x;
    if (!press.dragging && Math.abs(dx) >= DRAG_PX) {
      press.dragging = true;
      plot.classList.add('dragging');
    }
    if (press.dragging) {
      setRight(press.right - Math.round(dx) * columnMs);
      drawSoon(true);
      return;
    }
  }
  showHover(x, y);
}

function onPointerUp(event) {
  if (press === null) return;
  const wasDrag = press.dragging;
  press = null;
  plot.classList.remove('dragging');
  if (overlay.hasPointerCapture(event.pointerId)) overlay.releasePointerCapture(event.pointerId);
  if (wasDrag) {
    askForHistory();
    return;
  }
  const { x } = pointerX(event);
  if (liveEnd === null) return;
  const at = Math.max(oldestKept(), Math.min(liveEnd, momentAt(currentGeometry(), x)));
  rewindTo(at);
}

function onDoubleClick() {
  leaveRewind(true);
  goLive();
}

// The cell under the pointer: price, time of day, resting size, prints.
function showHover(x, y) {
  const g = currentGeometry();
  if (store.step === null || x < 0 || y < 0 || x >= g.width || y >= g.height) {
    clearHover();
    return;
  }
  const row = rowAt(g, y);
  const start = columnStartAt(g, x);
  const column = store.at(start);
  const size = column === undefined ? 0 : sizeAtRow(column, row);
  let printCount = 0;
  let printSize = 0;
  store.forEachPrint(start, start + columnMs, (print) => {
    if (priceRow(print.price, store.step) === row) {
      printCount++;
      printSize += print.size;
    }
  });
  const time = new Date(wallClockOf(momentAt(g, Math.floor(x))));
  const two = (n) => String(n).padStart(2, '0');
  const clock = two(time.getHours()) + ':' + two(time.getMinutes()) + ':' + two(time.getSeconds()) + '.' + Math.floor(time.getMilliseconds() / 100);
  const prints = printCount === 0 ? 'no prints' : printCount + (printCount === 1 ? ' print ' : ' prints ') + fmtVolume(printSize);
  setText(hoverLine, fmtPrice(priceOfRow(row)) + ' \u00b7 ' + clock + ' \u00b7 rested ' + fmtVolume(Math.round(size)) + ' \u00b7 ' + prints);
  hover = { x: xOfMoment(g, start), row };
  drawSoon(false);
}

function clearHover() {
  if (hover === null) return;
  hover = null;
  setText(hoverLine, '');
  drawSoon(false);
}

// Dragging the panel's right edge: the width follows the pointer and is
// sent to the view when let go.
function onEdgeDown(event) {
  if (event.button !== 0) return;
  event.preventDefault();
  const startX = event.clientX;
  const startWidth = panel.getBoundingClientRect().width;
  edge.setPointerCapture(event.pointerId);
  let width = startWidth;
  const move = (moved) => {
    width = Math.round(Math.min(HEATMAP_MAX_WIDTH, Math.max(HEATMAP_MIN_WIDTH, startWidth + moved.clientX - startX)));
    panel.style.setProperty('--heatmap-width', width + 'px');
  };
  const up = () => {
    edge.removeEventListener('pointermove', move);
    edge.removeEventListener('pointerup', up);
    edge.removeEventListener('pointercancel', up);
    if (width !== currentView().heatmap_width) changeView({ heatmap_width: width });
  };
  edge.addEventListener('pointermove', move);
  edge.addEventListener('pointerup', up);
  edge.addEventListener('pointercancel', up);
}

// ---- open and closed

function showOpen(shouldOpen) {
  if (shouldOpen === open) return;
  open = shouldOpen;
  panel.hidden = !open;
  button.setAttribute('aria-pressed', String(open));
  if (open) {
    observer = new ResizeObserver(() => drawSoon(true));
    observer.observe(plot);
    drawSoon(true);
    return;
  }
  observer?.disconnect();
  observer = null;
  if (frame !== 0) cancelAnimationFrame(frame);
  frame = 0;
  store.clear();
  liveEnd = null;
  drawnRight = null;
  rightMs = null;
  centreRow = null;
  asked = null;
  hover = null;
  scaledRight = null;
}

function showWidth(width) {
  panel.style.setProperty('--heatmap-width', width + 'px');
}

export function wireHeatmap() {
  showWidth(currentView().heatmap_width);
  button.addEventListener('click', toggleHeatmap);
  overlay.addEventListener('wheel', onWheel, { passive: false });
  overlay.addEventListener('pointerdown', onPointerDown);
  overlay.addEventListener('pointermove', onPointerMove);
  overlay.addEventListener('pointerup', onPointerUp);
  overlay.addEventListener('pointercancel', () => {
    press = null;
    plot.classList.remove('dragging');
  });
  overlay.addEventListener('pointerleave', () => {
    if (press === null) clearHover();
  });
  overlay.addEventListener('dblclick', onDoubleClick);
  edge.addEventListener('pointerdown', onEdgeDown);
  logBox.addEventListener('change', () => drawSoon(true));
  onRewindMoment(() => {
    if (open) drawSoon(false);
  });
  onViewChange((view, changed) => {
    if (changed.has('heatmap_width')) showWidth(view.heatmap_width);
    if (changed.has('heatmap')) showOpen(view.heatmap);
    if (changed.has('theme') && open) drawSoon(true);
  });
}
