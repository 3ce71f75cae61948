// One depth payload on screen, live or of a rewound view: the ladder (with
// its grouping named in the header and the volume traded at its prices),
// the top of book (#tob-area), the footer's spread and update count, and
// the statistics. Keeps the last payload's levels, so that a change of
// depth redraws the ladder at once.

import { byId, setText } from './dom.js';
import { NO_VALUE, fmtFixed, fmtPrice, isNumber } from './format.js';
import { renderBook } from './ladder.js';
import { showZones } from './ladder-layout.js';
import { resetStats, updateStats } from './stats.js';
import { takeVolumeAtPrice } from './volume-at-price.js';

const tobBid = byId('tob-bid');
const tobSpread = byId('tob-spread');
const tobAsk = byId('tob-ask');
const spreadDisplay = byId('spread-display');
const updateCount = byId('update-count');

// The levels of the last payload drawn
let lastBids = [];
let lastAsks = [];

function levelPrice(level) {
  return isNumber(level?.price) ? level.price : null;
}

// Draws one depth payload. null draws no book: an empty ladder and no
// values.
export function drawDepth(p) {
  if (p === null || typeof p !== 'object') {
    lastBids = [];
    lastAsks = [];
    takeVolumeAtPrice(null);
    showZones(1, null, null);
    renderBook(lastBids, lastAsks);
    for (const span of [tobBid, tobAsk, tobSpread]) setText(span, NO_VALUE);
    setText(updateCount, 'Updates: 0');
    setText(spreadDisplay, 'Spread: --');
    resetStats();
    return;
  }
  lastBids = Array.isArray(p.bids) ? p.bids : [];
  lastAsks = Array.isArray(p.asks) ? p.asks : [];
  takeVolumeAtPrice(p.volume_at_price);
  showZones(p.grouping, levelPrice(lastBids[0]), levelPrice(lastAsks[0]));
  renderBook(lastBids, lastAsks);
  setText(tobBid, p.best_bid == null ? NO_VALUE : fmtPrice(p.best_bid));
  setText(tobAsk, p.best_ask == null ? NO_VALUE : fmtPrice(p.best_ask));
  setText(tobSpread, p.spread == null ? NO_VALUE : fmtFixed(p.spread, 4));
  setText(updateCount, 'Updates: ' + p.update_count);
  setText(spreadDisplay, p.spread == null ? 'Spread: --' : 'Spread: $' + fmtPrice(p.spread));
  updateStats(p);
}

// The ladder of the last payload, cut to `depth` levels a side.
export function drawAtDepth(depth) {
  renderBook(lastBids.slice(0, depth), lastAsks.slice(0, depth));
}
