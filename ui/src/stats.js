// The order-flow statistics (#stats-bar: pressure, its z-score, cumulative
// delta, up and down ticks) and the volume bar (#volume-bar: volume, VWAP),
// with the Stats box that shows or hides both. Each figure is written only
// when it changes.

import { bridge } from './bridge.js';
import { byId, setClass, setText } from './dom.js';
import { NO_VALUE, fmtFixed, fmtPrice, fmtSigned, fmtVolume } from './format.js';

const statsCheckbox = byId('stats-checkbox');
const statsBar = byId('stats-bar');
const volumeBar = byId('volume-bar');
const statPressure = byId('stat-pressure');
const statZscore = byId('stat-zscore');
const statDelta = byId('stat-delta');
const statTicks = byId('stat-ticks');
const statVol = byId('stat-vol');
const statVwap = byId('stat-vwap');

function setStat(span, text, bull, bear) {
  setText(span, text);
  setClass(span, bull ? 'stat-value stat-bull' : bear ? 'stat-value stat-bear' : 'stat-value');
}

// The figures of a depth payload.
export function updateStats(p) {
  const pressure = p.pressure;
  setStat(statPressure, fmtFixed(pressure, 2), pressure > 1.05, pressure < 0.95);

  const z = p.pressure_z;
  if (typeof z === 'number') {
    setStat(statZscore, fmtSigned(z, 2), z > 1, z < -1);
  } else {
    setStat(statZscore, NO_VALUE, false, false);
  }

  const delta = p.cumulative_delta;
  setStat(statDelta, fmtSigned(delta, 1), delta > 0.5, delta < -0.5);

  const up = p.upticks;
  const down = p.downticks;
  setStat(statTicks, '\u2191' + up + ' \u2193' + down, up > down + 2, down > up + 2);

  setClass(statVol, 'stat-value');
  if (p.total_volume > 0) setText(statVol, fmtVolume(p.total_volume));
  setClass(statVwap, 'stat-value');
  if (p.vwap > 0) setText(statVwap, fmtPrice(p.vwap));
}

export function resetStats() {
  for (const span of [statPressure, statZscore, statDelta, statTicks, statVol, statVwap]) {
    setStat(span, NO_VALUE, false, false);
  }
}

// A payload shows its volume and VWAP only when positive and otherwise
// leaves the last ones; a view of another moment must not, so the page
// clears them before drawing one (and before drawing live again).
export function clearVolume() {
  setStat(statVol, NO_VALUE, false, false);
  setStat(statVwap, NO_VALUE, false, false);
}

function showStats(visible) {
  const display = visible ? 'flex' : 'none';
  statsBar.style.display = display;
  volumeBar.style.display = display;
}

// The Stats box as the back end holds it.
export function showStatsVisible(visible) {
  statsCheckbox.checked = visible;
  showStats(statsCheckbox.checked);
}

export function wireStats() {
  statsCheckbox.addEventListener('change', () => {
    showStats(statsCheckbox.checked);
    bridge.invoke('set_stats_visible', { visible: statsCheckbox.checked }).catch(() => {});
  });
}
