// The LULD price band (#luld-bar), its distances from the last trade price,
// the LULD dot (#luld-dot) and the LULD box (#luld-checkbox).
//
// Distance: from the last trade price to each band, in percent of the
// price, shown beside the bands and redone after every draw of prints and
// every band; `luld-near` warns within LULD_NEAR_PERCENT of a band.
//
// A band belongs to its stream: every "connection-status" takes the band
// away and greys the dot until a band of the new stream's symbol comes;
// bands of another symbol are ignored.
//
// The page may learn the dot, the band and the box from an answer to a
// question asked at load (get_feed_state), and the stream's symbol from
// get_state; changes are counted as they come, so that an answer asked for
// before one of them leaves what that one set alone.

import { bridge } from './bridge.js';
import { byId, setFlag, setText } from './dom.js';
import { NO_VALUE, fmtPrice, fmtSigned, isNumber } from './format.js';
import { lastPrice } from './time-and-sales.js';

// A band this close to the last trade price, in percent of it, is near
const LULD_NEAR_PERCENT = 1.0;
// Prices are decimals held in binary: 4.04 against 4.00 works out at
// 1.0000000000000009 %. Distances this close to the limit count as on it.
const PERCENT_SLACK = 1e-9;

const luldCheckbox = byId('luld-checkbox');
const luldDot = byId('luld-dot');
const luldBar = byId('luld-bar');
const luldUp = byId('luld-up');
const luldDown = byId('luld-down');
const luldUpDist = byId('luld-up-dist');
const luldDownDist = byId('luld-down-dist');

// The last LULD band, null while none is shown
let luldLimitUp = null;
let luldLimitDown = null;
// Whose LULD bands are shown: the stream's symbol (trimmed, upper case)
// from the last connection-status, or from get_state before one; null
// when the page knows none (every band is shown); NO_BANDS after a
// disconnect (none is, the LULD feed runs only with a stream)
const NO_BANDS = '';
let bandSymbol = null;
// Changes counted as they come: connection-status events; changes of the
// LULD dot (luld-connection-status, a connection-status, the trader's LULD
// box); changes of the LULD band (those, and a luld-update shown); the
// trader's changes of the LULD box
let connectionEvents = 0;
let luldDotChanges = 0;
let luldBandChanges = 0;
let luldBoxChanges = 0;

// A symbol as the page compares them: trimmed, upper case; null for none
// (never NO_BANDS).
function symbolKey(symbol) {
  if (typeof symbol !== 'string') return null;
  const key = symbol.trim().toUpperCase();
  return key === '' ? null : key;
}

// Percent of `price` from it to `band`: positive above, negative below.
function bandDistance(band, price) {
  return ((band - price) / price) * 100;
}

// The distances from the last trade price to the band, and whether the
// price is near a band (or at or past one); blank without both.
export function showLuldDistances() {
  const price = lastPrice();
  if (!isNumber(price) || price <= 0 || !isNumber(luldLimitUp) || !isNumber(luldLimitDown)) {
    setText(luldUpDist, '');
    setText(luldDownDist, '');
    setFlag(luldBar, 'luld-near', false);
    return;
  }
  const up = bandDistance(luldLimitUp, price);
  const down = bandDistance(luldLimitDown, price);
  setText(luldUpDist, fmtSigned(up, 1) + '%');
  setText(luldDownDist, fmtSigned(down, 1) + '%');
  const near = LULD_NEAR_PERCENT + PERCENT_SLACK;
  setFlag(luldBar, 'luld-near', up <= near || down >= -near);
}

function hideLuldBand() {
  luldBar.style.display = 'none';
  luldUp.textContent = NO_VALUE;
  luldDown.textContent = NO_VALUE;
  luldLimitUp = null;
  luldLimitDown = null;
  showLuldDistances();
}

function showLuldDot(isConnected) {
  luldDot.className = 'luld-dot ' + (isConnected ? 'connected' : 'disconnected');
}

export function showLuldConnected(isConnected) {
  showLuldDot(isConnected);
  if (!isConnected) hideLuldBand();
}

// Shows a band unless it is of another symbol than the stream's (when the
// page knows that) or comes with no stream; returns whether it did.
function showLuldBand(p) {
  if (bandSymbol !== null && symbolKey(p.symbol) !== bandSymbol) return false;
  luldUp.textContent = fmtPrice(p.limit_up);
  luldDown.textContent = fmtPrice(p.limit_down);
  luldLimitUp = p.limit_up;
  luldLimitDown = p.limit_down;
  showLuldDistances();
  luldBar.style.display = 'flex';
  return true;
}

export function onLuldConnectionStatus(p) {
  luldDotChanges++;
  luldBandChanges++;
  showLuldConnected(p.connected === true);
}

export function onLuldUpdate(p) {
  if (showLuldBand(p)) luldBandChanges++;
}

// A "connection-status": its stream's symbol is the one whose bands are
// shown from now, none after a disconnect. The caller greys the dot.
export function takeStreamStatus(p) {
  connectionEvents++;
  luldDotChanges++;
  luldBandChanges++;
  bandSymbol = p.connected === true ? symbolKey(p.symbol) : NO_BANDS;
}

// How many "connection-status" events came so far, to hand back with the
// get_state answer asked for now.
export function streamStatusCount() {
  return connectionEvents;
}

// The stream's symbol from get_state, unless a "connection-status" came
// since the question (`asked` is streamStatusCount() then).
export function takeStateSymbol(symbol, asked) {
  if (connectionEvents === asked) bandSymbol = symbolKey(symbol);
}

// The LULD box is unchecked (whatever a reload kept) until the back end
// tells what it holds.
export function uncheckLuldBox() {
  luldCheckbox.checked = false;
}

// What has changed so far, to hand back with the get_feed_state answer
// asked for now.
export function luldChangeCounts() {
  return { dots: luldDotChanges, bands: luldBandChanges, boxes: luldBoxChanges };
}

// The LULD part of a get_feed_state answer: the box, the dot and the band,
// as the events that told them before the page listened would have set
// them. A part is left alone when something that sets it came after the
// question (`asked` is luldChangeCounts() then); a band goes through the
// same symbol check as a luld-update.
export function applyLuldFeedState(feed, asked) {
  if (luldBoxChanges === asked.boxes && typeof feed.luld_enabled === 'boolean') luldCheckbox.checked = feed.luld_enabled;
  // A band shown meanwhile leaves the dot to the answer (the band came
  // over the link the answer says is up) but is newer than its band.
  if (luldDotChanges !== asked.dots) return;
  const luldConnected = feed.luld_connected === true;
  showLuldDot(luldConnected);
  if (luldBandChanges !== asked.bands) return;
  if (!luldConnected) hideLuldBand();
  else if (feed.luld !== null && typeof feed.luld === 'object') showLuldBand(feed.luld);
}

export function wireLuld() {
  luldCheckbox.addEventListener('change', () => {
    const enabled = luldCheckbox.checked;
    luldBoxChanges++;
    luldDotChanges++;
    luldBandChanges++;
    bridge.invoke('set_luld_enabled', { enabled }).catch(() => {});
    if (!enabled) hideLuldBand();
  });
}
