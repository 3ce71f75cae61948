// The rewind strip's scale: which stretch of the session the range input
// (#rewind-strip) spans, the hour/minute axis drawn under it
// (#rewind-axis) and the marks on it for the outages of the relay link and
// the part of the session no longer kept.
//
// The input's value stays "ms before now" (0 is live); what changes is its
// min and max. Unzoomed it spans the whole session, from its start to now.
// The wheel over it zooms, around the moment under the pointer, between
// the last minute and the whole session; a zoomed strip keeps its width
// and its end, the live end when it reached it. Nothing here runs on a
// timer: the caller lays the strip out when the trader takes hold of it or
// when an answer names new times. A layout rebuilds a few dozen small
// elements (labels and marks), so it is done once per such event.

import { byId } from './dom.js';

// The strip's step, its ends being whole numbers of them
export const STRIP_STEP_MS = 100;
// The narrowest zoom, and how much one wheel notch zooms
const NARROWEST_MS = 60 * 1000;
const ZOOM_FACTOR = 1.5;
// Axis ticks: the smallest spacing that leaves labels this far apart
// (those with seconds are wider)
const TICK_SPACINGS_MS = [
  1, 5, 10, 15, 30, 60, 5 * 60, 10 * 60, 15 * 60, 30 * 60, 60 * 60, 2 * 60 * 60, 3 * 60 * 60, 6 * 60 * 60,
].map((seconds) => seconds * 1000);
const MIN_LABEL_GAP_PX = 40;
const MIN_SECONDS_LABEL_GAP_PX = 54;

const strip = byId('rewind-strip');
const axis = byId('rewind-axis');

// The zoom: null for the whole session, else {widthMs, endMs}, endMs null
// when the strip ends at now
let zoom = null;
// What the last layout used: the session's now and its length, and the
// marks ({givenUpMs, outages: [{from_ms, to_ms}]}) of the last answer
let laidNow = 0;
let laidSpan = 0;
let marks = { givenUpMs: 0, outages: [] };
// Turns a session moment into the wall clock's ms (the caller's estimate)
let wallOf = (atMs) => atMs;

const steps = (ms) => Math.ceil(ms / STRIP_STEP_MS) * STRIP_STEP_MS;

// The stretch of the session the strip spans: [from, to] in session ms.
export function stripWindow() {
  if (zoom === null) return { from: laidNow - laidSpan, to: laidNow };
  const to = zoom.endMs === null ? laidNow : Math.min(laidNow, zoom.endMs);
  return { from: to - zoom.widthMs, to };
}

// A new session: unzoomed, no marks.
export function resetStripScale() {
  zoom = null;
  marks = { givenUpMs: 0, outages: [] };
}

// Takes the marks an answer names: the session kept from `startMs` (the
// rest given up) and its outages.
export function takeStripMarks(startMs, outages) {
  marks = {
    givenUpMs: startMs > 0 ? startMs : 0,
    outages: Array.isArray(outages)
      ? outages.filter((o) => o !== null && typeof o === 'object' && Number.isFinite(o.from_ms))
      : marks.outages,
  };
}

// Lays the strip out for a session of `spanMs` up to `nowMs`; `wall` turns
// a session moment into the wall clock's ms for the axis's labels. A
// zoomed strip moves, keeping its width, to take in `focusMs` when given.
export function layOutStrip(nowMs, spanMs, wall, focusMs = null) {
  laidNow = nowMs;
  laidSpan = Math.max(STRIP_STEP_MS, steps(spanMs));
  wallOf = wall;
  if (zoom !== null && zoom.widthMs >= laidSpan) zoom = null;
  if (zoom !== null && focusMs !== null) {
    const { from, to } = stripWindow();
    if (focusMs < from) zoom.endMs = Math.max(nowMs - laidSpan, focusMs) + zoom.widthMs;
    else if (focusMs > to) zoom.endMs = focusMs >= nowMs ? null : focusMs;
    if (zoom.endMs !== null && zoom.endMs >= nowMs) zoom.endMs = null;
  }
  const { from, to } = stripWindow();
  const min = String(-steps(nowMs - from));
  const max = String(Math.min(0, -Math.floor((nowMs - to) / STRIP_STEP_MS) * STRIP_STEP_MS));
  if (strip.min !== min) strip.min = min;
  if (strip.max !== max) strip.max = max;
  drawAxis();
}

// The wheel over the strip: in (deltaY < 0) or out, around the moment
// under the pointer, which stays where it is.
export function zoomStripAt(clientX, zoomIn) {
  const { from, to } = stripWindow();
  const width = to - from;
  const box = axis.getBoundingClientRect();
  const share = box.width > 0 ? Math.min(1, Math.max(0, (clientX - box.left) / box.width)) : 1;
  const pointer = from + share * width;
  const wanted = zoomIn ? width / ZOOM_FACTOR : width * ZOOM_FACTOR;
  const newWidth = Math.max(Math.min(NARROWEST_MS, laidSpan), Math.min(laidSpan, Math.round(wanted)));
  if (newWidth >= laidSpan) {
    zoom = null;
  } else {
    const start = laidNow - laidSpan;
    const newFrom = Math.min(Math.max(start, pointer - share * newWidth), laidNow - newWidth);
    const newTo = newFrom + newWidth;
    zoom = { widthMs: newWidth, endMs: newTo >= laidNow ? null : newTo };
  }
  layOutStrip(laidNow, laidSpan, wallOf);
}

function clockText(wallMs, withSeconds) {
  const time = new Date(wallMs);
  const two = (n) => String(n).padStart(2, '0');
  const text = two(time.getHours()) + ':' + two(time.getMinutes());
  return withSeconds ? text + ':' + two(time.getSeconds()) : text;
}

// Hour/minute labels at whole spacings of the wall clock, and the marks,
// each placed at its share of the strip's width.
function drawAxis() {
  const { from, to } = stripWindow();
  const width = Math.max(1, to - from);
  const pixels = axis.getBoundingClientRect().width || 1;
  const gap = (ms) => (ms < 60 * 1000 ? MIN_SECONDS_LABEL_GAP_PX : MIN_LABEL_GAP_PX);
  const spacing = TICK_SPACINGS_MS.find((ms) => (ms / width) * pixels >= gap(ms))
    ?? TICK_SPACINGS_MS[TICK_SPACINGS_MS.length - 1];
  const share = (atMs) => (Math.min(to, Math.max(from, atMs)) - from) / width;
  const parts = [];
  const offset = wallOf(0);  // wall ms of session moment 0
  const wallOffset = new Date(offset).getTimezoneOffset() * 60 * 1000;
  // Half a label's width: a label closer than that to an end would be cut
  const halfLabel = spacing < 60 * 1000 ? 18 : 12;
  for (let wall = Math.ceil((offset + from - wallOffset) / spacing) * spacing + wallOffset; wall <= offset + to; wall += spacing) {
    const place = share(wall - offset) * pixels;
    if (place < halfLabel || pixels - place < halfLabel) continue;
    const label = document.createElement('span');
    label.className = 'rewind-tick';
    label.style.left = (share(wall - offset) * 100).toFixed(3) + '%';
    label.textContent = clockText(wall, spacing < 60 * 1000);
    parts.push(label);
  }
  const mark = (className, fromMs, toMs) => {
    if (toMs <= from || fromMs >= to) return;
    const element = document.createElement('span');
    element.className = 'rewind-mark ' + className;
    element.style.left = (share(fromMs) * 100).toFixed(3) + '%';
    element.style.width = Math.max(0, (share(toMs) - share(fromMs)) * 100).toFixed(3) + '%';
    parts.push(element);
  };
  const start = laidNow - laidSpan;
  if (marks.givenUpMs > start) mark('given-up', start, marks.givenUpMs);
  for (const outage of marks.outages) {
    mark('outage', outage.from_ms, Number.isFinite(outage.to_ms) ? outage.to_ms : laidNow);
  }
  axis.replaceChildren(...parts);
}
