// The viewer's script: turns the static page into the live Level II viewer.
//
// It reaches the back end only through the bridge object that the shell puts
// on the window before this script runs (`invoke` a named command, `listen` to
// a named event). It keeps no market state beyond the last ladder it drew and
// the last trade price. Every text that comes from the feed, the settings or
// an error is inserted as text (textContent, createTextNode, input values),
// never parsed as markup.
//
// Costs: a "depth-update" rewrites only the ladder cells whose text changed,
// reusing the rows it drew before (adding clones of a row template or
// dropping rows at the end as the ladder grows or shrinks), so a steady book
// costs few DOM writes and the page lays out once per update. Every ladder
// cell keeps one text node for life and a rewrite replaces its data: the
// cell keeps its layout objects instead of having them torn down and built
// again (about a quarter less work when every cell of a book changed). Time
// & Sales is drawn at most about 20 times a second, the prints that came
// since the last draw in one insertion, into rows reused from its bottom
// once it holds MAX_TAS_ROWS (see the paint budget below). The top of book,
// the footer and the statistics are written the same way, only when they
// change.
//
// Large orders and prints: a ladder size cell, or a Time & Sales row, whose
// size reaches the threshold gets `size-large`. The threshold is the
// trader's own (`--large-size`, asked for once at load) or
// LARGE_SIZE_FACTOR x the median size: of every row the ladder is about to
// show (both sides; worked out from the lists before the rows are written,
// so the marks cost no extra pass over the DOM), or of the prints Time &
// Sales lists when a print arrives, that print included (a sorted copy of the
// listed sizes is kept, so a print costs a binary search, not a sort). A
// print's mark is set once, when its row is built.
//
// LULD distance: from the last trade price to each band, in percent of the
// price, shown beside the bands and redone after every delivery of prints
// and every band; `luld-near` warns within LULD_NEAR_PERCENT of a band.
//
// Streams: the back end sends every event of a stream before the next
// stream's "connection-status", so that event is where the page starts the
// new stream clean (Time & Sales, last price, listed sizes, statistics),
// whoever started it. Every "connection-status" also takes the LULD band
// away until one of the new stream's symbol comes; bands of another symbol
// are ignored.
//
// Load: besides get_state, get_feed_state tells what the feed-health and
// LULD events said before the page listened; each part of its answer is
// applied only if no event that sets that part came after the question.
//
// Rewind: the back end keeps the last REWIND_KEPT_MS of the session and
// answers a "rewind" command with a "rewind-view" event: the depth payload
// and the prints of that moment, drawn the way live ones are (dimmed, like
// the live ladder while reconnecting, when the feed was down then). While
// rewound the live stream goes on underneath (prints into the hidden live
// Time & Sales, the latest depth-update kept) and is shown again on the way
// back. Nothing of it runs while live but the trader's own input: the
// strip's scale is brought up to date when the trader takes hold of it, not
// by a timer. After a disconnect the session's now stands still at its end
// (the page's estimate at the disconnect, then the now_ms of each answer
// and view), so steps and the strip count back from there.
'use strict';

(function () {
  const MAX_TAS_ROWS = 200;
  const NUM_PRICE_COLORS = 6;
  const DEPTH_DEBOUNCE_MS = 300;
  const NO_VALUE = '--';
  const PRICE_COLOR_CLASSES = Array.from({ length: NUM_PRICE_COLORS }, (_, i) => 'price-color-' + i);
  const NO_EXCHANGES = [];
  // A size at least this many times the median size shown is large
  const LARGE_SIZE_FACTOR = 4;
  // Fewer sizes than these give no median, and nothing is marked
  const MIN_LADDER_ROWS_FOR_MEDIAN = 4;
  const MIN_PRINTS_FOR_MEDIAN = 10;
  const LARGE_SIZE_CLASS = 'size-large';
  const BID_SIZE_CLASSES = ['bid-size', 'bid-size ' + LARGE_SIZE_CLASS];
  const ASK_SIZE_CLASSES = ['ask-size', 'ask-size ' + LARGE_SIZE_CLASS];
  // A band this close to the last trade price, in percent of it, is near
  const LULD_NEAR_PERCENT = 1.0;
  // Prices are decimals held in binary: 4.04 against 4.00 works out at
  // 1.0000000000000009 %. Distances this close to the limit count as on it.
  const PERCENT_SLACK = 1e-9;
  // Rewind: how much of the session the back end keeps, the steps of
  // Alt+Left / Alt+Right (with Shift the larger), and the strip's step,
  // its scale being a whole number of them
  const REWIND_KEPT_MS = 30 * 60 * 1000;
  const REWIND_STEP_MS = 1000;
  const REWIND_BIG_STEP_MS = 10000;
  const REWIND_STRIP_STEP_MS = 100;
  // What the feed-health badge says in each state the back end reports
  const FEED_HEALTH_TEXTS = new Map([
    ['off', ''],
    ['connecting', 'Connecting'],
    ['live', 'Live'],
    ['silent', 'Silent'],
    ['reconnecting', 'Reconnecting'],
  ]);

  // Stands in when the page is opened without the shell: every command fails
  // and no event ever arrives, so the page keeps its initial look.
  const unavailableBridge = {
    invoke: () => Promise.reject(new Error('bridge unavailable')),
    listen: () => {},
  };
  const bridge = window.tessival || unavailableBridge;

  const byId = (id) => document.getElementById(id);
  const symbolInput = byId('symbol-input');
  const connectBtn = byId('connect-btn');
  const statusDot = byId('status-dot');
  const statusText = byId('status-text');
  const feedHealth = byId('feed-health');
  const feedHealthState = feedHealth.querySelector('.feed-health-state');
  const feedHealthSep = feedHealth.querySelector('.feed-health-sep');
  const feedHealthAge = feedHealth.querySelector('.feed-health-age');
  const depthSlider = byId('depth-slider');
  const depthValue = byId('depth-value');
  const statsCheckbox = byId('stats-checkbox');
  const aotCheckbox = byId('aot-checkbox');
  const luldCheckbox = byId('luld-checkbox');
  const luldDot = byId('luld-dot');
  const settingsBtn = byId('settings-btn');
  const settingsOverlay = byId('settings-overlay');
  const settingsRemote = byId('settings-remote');
  const settingsLuld = byId('settings-luld');
  const settingsApiKey = byId('settings-apikey');
  const settingsSave = byId('settings-save');
  const settingsCancel = byId('settings-cancel');
  const companyInfo = byId('company-info');
  const statsBar = byId('stats-bar');
  const volumeBar = byId('volume-bar');
  const statPressure = byId('stat-pressure');
  const statZscore = byId('stat-zscore');
  const statDelta = byId('stat-delta');
  const statTicks = byId('stat-ticks');
  const statVol = byId('stat-vol');
  const statVwap = byId('stat-vwap');
  const tobBid = byId('tob-bid');
  const tobSpread = byId('tob-spread');
  const tobAsk = byId('tob-ask');
  const luldBar = byId('luld-bar');
  const luldUp = byId('luld-up');
  const luldDown = byId('luld-down');
  const luldUpDist = byId('luld-up-dist');
  const luldDownDist = byId('luld-down-dist');
  const bookSide = byId('book-side');
  const bookBody = byId('book-body');
  const rewindStrip = byId('rewind-strip');
  const rewindBadge = byId('rewind-badge');
  const rewindBadgeTime = rewindBadge.querySelector('.rewind-badge-time');
  const rewindBadgeSep = rewindBadge.querySelector('.rewind-badge-sep');
  const rewindBadgeFeed = rewindBadge.querySelector('.rewind-badge-feed');
  const rewindLive = byId('rewind-live');
  const rewindSave = byId('rewind-save');
  const rewindNote = byId('rewind-note');
  const tasBody = byId('tas-body');
  const tasRewindBody = byId('tas-rewind-body');
  const spreadDisplay = byId('spread-display');
  const updateCount = byId('update-count');

  let connected = false;
  let lastTradePrice = null;
  let lastBids = [];
  let lastAsks = [];
  let depthDebounceTimer = null;
  // The trader's own large-size threshold, or null for the median rule
  let largeSize = null;
  // The levels the ladder shows now (the last lists drawn)
  let drawnBids = [];
  let drawnAsks = [];
  // The last LULD band, null while none is shown
  let luldLimitUp = null;
  let luldLimitDown = null;
  // Whose LULD bands are shown: the stream's symbol (trimmed, upper case)
  // from the last connection-status, or from get_state before one; null
  // when the page knows none (every band is shown); NO_BANDS after a
  // disconnect (none is, the LULD feed runs only with a stream)
  const NO_BANDS = '';
  let bandSymbol = null;
  // Changes counted as they come, so that an answer asked for before one of
  // them leaves what that set alone: connection-status events; feed-health
  // events; changes of the LULD dot (luld-connection-status, a
  // connection-status, the trader's LULD box); changes of the LULD band
  // (those, and a luld-update shown); the trader's changes of the LULD box
  let connectionEvents = 0;
  let feedHealthEvents = 0;
  let luldDotChanges = 0;
  let luldBandChanges = 0;
  let luldBoxChanges = 0;

  // ---- Number formats ----

  const float64 = new Float64Array(1);
  const float64Bits = new BigUint64Array(float64.buffer);

  // Rounds the exact binary value of `value` to `decimals` places, ties away
  // from zero. A negative value that rounds to zero keeps its minus sign.
  // Exact for every finite double (no exponent notation, no double rounding).
  function fmtFixed(value, decimals) {
    if (typeof value !== 'number' || !Number.isFinite(value)) return NO_VALUE;
    const negative = value < 0;
    float64[0] = Math.abs(value);
    const bits = float64Bits[0];
    const biasedExponent = Number(bits >> 52n);
    const fraction = bits & 0xfffffffffffffn;
    // value = mantissa * 2^exponent exactly
    const mantissa = biasedExponent === 0 ? fraction : fraction | (1n << 52n);
    const exponent = biasedExponent === 0 ? -1074 : biasedExponent - 1075;
    const scaled = mantissa * 10n ** BigInt(decimals);
    let units;
    if (exponent >= 0) {
      units = scaled << BigInt(exponent);
    } else {
      const shift = BigInt(-exponent);
      const whole = scaled >> shift;
      const remainder = scaled - (whole << shift);
      units = remainder >= (1n << (shift - 1n)) ? whole + 1n : whole;
    }
    const digits = units.toString().padStart(decimals + 1, '0');
    const text = decimals === 0
      ? digits
      : digits.slice(0, digits.length - decimals) + '.' + digits.slice(digits.length - decimals);
    return negative ? '-' + text : text;
  }

  function fmtPrice(value) {
    return fmtFixed(value, value >= 1 ? 2 : 4);
  }

  function fmtVolume(value) {
    if (typeof value !== 'number' || !Number.isFinite(value)) return NO_VALUE;
    if (value >= 1000000) return fmtFixed(value / 1000000, 1) + 'M';
    if (value >= 1000) return fmtFixed(value / 1000, 0) + 'K';
    return fmtFixed(value, 0);
  }

  function fmtSigned(value, decimals) {
    if (typeof value !== 'number' || !Number.isFinite(value)) return NO_VALUE;
    return (value >= 0 ? '+' : '') + fmtFixed(value, decimals);
  }

  // Writes an element's text only when it differs, into the text node the
  // element already holds: a value that did not change costs no layout and
  // no repaint (assigning textContent replaces the node even then).
  function setText(element, text) {
    const node = element.firstChild;
    if (node !== null && node.nodeType === Node.TEXT_NODE && node.nextSibling === null) {
      if (node.data !== text) node.data = text;
    } else if (element.textContent !== text) {
      element.textContent = text;
    }
  }

  function setClass(element, className) {
    if (element.className !== className) element.className = className;
  }

  // Adds or removes one class, touching the element only when that changes it.
  function setFlag(element, className, on) {
    if (element.classList.contains(className) !== on) element.classList.toggle(className, on);
  }

  function isNumber(value) {
    return typeof value === 'number' && Number.isFinite(value);
  }

  function errorText(error) {
    return error instanceof Error ? error.message : String(error);
  }

  // ---- Large sizes ----

  // A size as sent (an entry's or a print's); NaN when it is not a number.
  function sizeOf(value) {
    return isNumber(value) ? value : NaN;
  }

  // The middle value of `count` sorted values, or the mean of the middle two.
  function medianOfSorted(sorted, count) {
    const half = count >> 1;
    return count % 2 === 1 ? sorted[half] : (sorted[half - 1] + sorted[half]) / 2;
  }

  // Moves the k-th smallest of values[0..count) to index k, with none larger
  // before it and none smaller after it, and returns it (quickselect: linear
  // on average, where a sort is n log n).
  function selectInPlace(values, count, k) {
    let left = 0;
    let right = count - 1;
    while (left < right) {
      const pivot = values[(left + right) >> 1];
      let i = left;
      let j = right;
      while (i <= j) {
        while (values[i] < pivot) i++;
        while (values[j] > pivot) j--;
        if (i <= j) {
          const swapped = values[i];
          values[i] = values[j];
          values[j] = swapped;
          i++;
          j--;
        }
      }
      if (k <= j) right = j;
      else if (k >= i) left = i;
      else break;
    }
    return values[k];
  }

  // The median of values[0..count), which it reorders: the middle value, or
  // the mean of the middle two.
  function medianInPlace(values, count) {
    const half = count >> 1;
    const upper = selectInPlace(values, count, half);
    if (count % 2 === 1) return upper;
    let lower = values[0];
    for (let i = 1; i < half; i++) if (values[i] > lower) lower = values[i];
    return (lower + upper) / 2;
  }

  // An empty size is never large, whatever the threshold.
  function isLarge(size, threshold) {
    return size > 0 && size >= threshold;
  }

  // ---- Ladder ----

  const ladderRowTemplate = (function () {
    const row = document.createElement('tr');
    for (const cellClass of ['bid-size', '', 'bid-price', '', 'ask-price', '', 'ask-size']) {
      const cell = document.createElement('td');
      if (cellClass) cell.className = cellClass;
      cell.appendChild(document.createTextNode(''));  // the cell's text, for life
      row.appendChild(cell);
    }
    row.children[3].firstChild.data = '\u2502';
    return row;
  })();

  function levelExchanges(level) {
    return level && Array.isArray(level.exchanges) ? level.exchanges : NO_EXCHANGES;
  }

  // Writes only what differs: most cells keep their text from one update to
  // the next, and an unchanged cell costs no layout. A changed one gets new
  // data in the text node it was built with.
  function setCellText(cell, text) {
    const node = cell.firstChild;
    if (node.data !== text) node.data = text;
  }

  function exchangeName(entry) {
    const name = entry[0];
    return name === '' || name === null || name === undefined ? 'L1' : String(name);
  }

  // Room for the sizes of one ladder, grown when a ladder needs more.
  let ladderSizes = new Float64Array(512);

  // Copies the sizes of one side's rows into ladderSizes from `count` on;
  // returns the new count.
  function collectSizes(levels, count) {
    for (let i = 0; i < levels.length; i++) {
      const exchanges = levelExchanges(levels[i]);
      for (let k = 0; k < exchanges.length; k++) {
        const size = exchanges[k] ? sizeOf(exchanges[k][1]) : NaN;
        if (Number.isNaN(size)) continue;
        if (count === ladderSizes.length) {
          const grown = new Float64Array(count * 2);
          grown.set(ladderSizes);
          ladderSizes = grown;
        }
        ladderSizes[count++] = size;
      }
    }
    return count;
  }

  // The threshold for the rows about to be drawn from `bids` and `asks`: the
  // trader's own, else LARGE_SIZE_FACTOR x the median of every row's size on
  // both sides, or Infinity (nothing marked) with too few rows.
  function ladderThreshold(bids, asks) {
    if (largeSize !== null) return largeSize;
    const count = collectSizes(asks, collectSizes(bids, 0));
    if (count < MIN_LADDER_ROWS_FOR_MEDIAN) return Infinity;
    return LARGE_SIZE_FACTOR * medianInPlace(ladderSizes, count);
  }

  // Whether each ladder row's bid and ask size cells carry `size-large`, by
  // row, so that a mark is written only when it changes (reading the
  // cells' classes back would cost more than the marks themselves).
  const bidMarked = [];
  const askMarked = [];

  function markSize(cell, marked, rowIndex, large, classes) {
    if (marked[rowIndex] === large) return;
    cell.className = classes[large ? 1 : 0];
    marked[rowIndex] = large;
  }

  function isLargeEntry(entry, threshold) {
    return entry !== undefined && entry !== null && isLarge(sizeOf(entry[1]), threshold);
  }

  function renderBook(bids, asks) {
    drawnBids = bids;
    drawnAsks = asks;
    const threshold = ladderThreshold(bids, asks);
    const rows = bookBody.rows;
    let rowIndex = 0;
    const levels = Math.max(bids.length, asks.length);
    for (let i = 0; i < levels; i++) {
      const bid = bids[i];
      const ask = asks[i];
      const bidExchanges = levelExchanges(bid);
      const askExchanges = levelExchanges(ask);
      const subRows = Math.max(bidExchanges.length, askExchanges.length, 1);
      const colorClass = PRICE_COLOR_CLASSES[i % NUM_PRICE_COLORS];
      const bidPrice = bid ? fmtPrice(bid.price) : '';
      const askPrice = ask ? fmtPrice(ask.price) : '';
      for (let s = 0; s < subRows; s++) {
        // Reuse the row drawn here last time, or add one.
        let row = rows[rowIndex];
        if (!row) {
          row = ladderRowTemplate.cloneNode(true);
          bookBody.appendChild(row);
          bidMarked[rowIndex] = false;
          askMarked[rowIndex] = false;
        }
        if (row.className !== colorClass) row.className = colorClass;
        const cells = row.cells;
        const bidEntry = bidExchanges[s];
        const askEntry = askExchanges[s];
        setCellText(cells[0], bidEntry ? String(bidEntry[1]) : '');
        markSize(cells[0], bidMarked, rowIndex, isLargeEntry(bidEntry, threshold), BID_SIZE_CLASSES);
        setCellText(cells[1], bidEntry ? exchangeName(bidEntry) : '');
        setCellText(cells[2], s === 0 ? bidPrice : '');
        setCellText(cells[4], s === 0 ? askPrice : '');
        setCellText(cells[5], askEntry ? exchangeName(askEntry) : '');
        setCellText(cells[6], askEntry ? String(askEntry[1]) : '');
        markSize(cells[6], askMarked, rowIndex, isLargeEntry(askEntry, threshold), ASK_SIZE_CLASSES);
        rowIndex++;
      }
    }
    // Drop the rows the ladder no longer fills.
    while (rows.length > rowIndex) bookBody.lastElementChild.remove();
  }

  // ---- Statistics ----

  function setStat(span, text, bull, bear) {
    setText(span, text);
    setClass(span, bull ? 'stat-value stat-bull' : bear ? 'stat-value stat-bear' : 'stat-value');
  }

  function updateStats(p) {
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

  function resetStats() {
    for (const span of [statPressure, statZscore, statDelta, statTicks, statVol, statVwap]) {
      setStat(span, NO_VALUE, false, false);
    }
  }

  // A payload shows its volume and VWAP only when positive and otherwise
  // leaves the last ones; a view of another moment must not, so the page
  // clears them before drawing one (and before drawing live again).
  function clearVolume() {
    setStat(statVol, NO_VALUE, false, false);
    setStat(statVwap, NO_VALUE, false, false);
  }

  function showStats(visible) {
    const display = visible ? 'flex' : 'none';
    statsBar.style.display = display;
    volumeBar.style.display = display;
  }

  // ---- Time & Sales ----

  // The sizes of the prints Time & Sales lists (the newest MAX_TAS_ROWS),
  // in arrival order and sorted. A print without a size is listed but not
  // counted.
  const listedSizes = [];
  const sortedSizes = [];

  // Where `size` goes in `sorted`: before the first value not below it.
  function sortedPosition(sorted, size) {
    let low = 0;
    let high = sorted.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (sorted[middle] < size) low = middle + 1;
      else high = middle;
    }
    return low;
  }

  // Lists a print's size; the oldest beyond MAX_TAS_ROWS leaves, as its row does.
  function listPrintSize(size) {
    listedSizes.push(size);
    if (!Number.isNaN(size)) sortedSizes.splice(sortedPosition(sortedSizes, size), 0, size);
    if (listedSizes.length > MAX_TAS_ROWS) {
      const dropped = listedSizes.shift();
      if (!Number.isNaN(dropped)) sortedSizes.splice(sortedPosition(sortedSizes, dropped), 1);
    }
  }

  function forgetPrintSizes() {
    listedSizes.length = 0;
    sortedSizes.length = 0;
  }

  // The threshold of a print against the sorted sizes listed with it: the
  // trader's own, else LARGE_SIZE_FACTOR x their median, or Infinity
  // (nothing marked) with too few of them.
  function thresholdOf(sorted) {
    if (largeSize !== null) return largeSize;
    const count = sorted.length;
    return count < MIN_PRINTS_FOR_MEDIAN ? Infinity : LARGE_SIZE_FACTOR * medianOfSorted(sorted, count);
  }

  // The threshold of the print listed last in the live Time & Sales.
  function printThreshold() {
    return thresholdOf(sortedSizes);
  }

  // A print's direction class from the price of the print before it (null
  // for none).
  function printDirection(previousPrice, price) {
    if (previousPrice !== null && price > previousPrice) return 'tas-up';
    if (previousPrice !== null && price < previousPrice) return 'tas-down';
    return 'tas-flat';
  }

  // A print arrives: its direction from the print before it, its size listed.
  // Returns its direction class.
  function takePrint(trade) {
    const price = trade.price;
    const direction = printDirection(lastTradePrice, price);
    lastTradePrice = price;
    listPrintSize(sizeOf(trade.size));
    return direction;
  }

  // Time & Sales keeps its rows for life: a row is created for each of the
  // first MAX_TAS_ROWS prints, and from then on a draw takes the oldest rows
  // off the bottom, writes the new prints into them and puts them back on
  // top, so a burst creates no elements. Every cell keeps one text node and a
  // rewrite replaces its data, as ladder cells do.
  function newTradeRow() {
    const row = document.createElement('tr');
    for (let i = 0; i < 4; i++) row.appendChild(document.createElement('td')).appendChild(document.createTextNode(''));
    return row;
  }

  function writeCell(cell, value, cellClass) {
    if (cell.className !== cellClass) cell.className = cellClass;
    const text = value === null || value === undefined ? '' : String(value);
    const node = cell.firstChild;
    if (node.data !== text) node.data = text;
  }

  // Writes a taken print into `row`: its texts, its direction and, when its
  // size reached the threshold it came with, `size-large`.
  function writeTradeRow(row, print) {
    const { trade, direction, threshold } = print;
    const rowClass = isLarge(sizeOf(trade.size), threshold) ? direction + ' ' + LARGE_SIZE_CLASS : direction;
    if (row.className !== rowClass) row.className = rowClass;
    const cells = row.cells;
    writeCell(cells[0], trade.time, '');
    writeCell(cells[1], fmtPrice(trade.price), direction);
    writeCell(cells[2], trade.size, direction);
    writeCell(cells[3], trade.exchange, '');
  }

  // Puts `prints` (oldest first, at most MAX_TAS_ROWS) on top of the live
  // Time & Sales, newest first, in one insertion; the rows pushed past
  // MAX_TAS_ROWS are the ones reused.
  function prependPrints(prints) {
    const reused = Math.max(0, tasBody.rows.length + prints.length - MAX_TAS_ROWS);
    const fragment = document.createDocumentFragment();
    for (let i = prints.length - 1; i >= 0; i--) {
      const row = i < reused ? tasBody.lastElementChild : newTradeRow();
      writeTradeRow(row, prints[i]);
      fragment.appendChild(row);
    }
    tasBody.insertBefore(fragment, tasBody.firstChild);
  }

  // Makes `body` show exactly `prints` (oldest first), newest on top,
  // rewriting the rows it has.
  function showPrints(body, prints) {
    const count = prints.length;
    while (body.rows.length > count) body.lastElementChild.remove();
    const fragment = document.createDocumentFragment();
    for (let i = body.rows.length; i < count; i++) fragment.appendChild(newTradeRow());
    body.appendChild(fragment);
    const rows = body.rows;
    for (let i = 0; i < count; i++) writeTradeRow(rows[i], prints[count - 1 - i]);
  }

  // The paint budget: Time & Sales is drawn at most once every
  // TAS_DRAW_INTERVAL_MS (about 20 times a second), so a burst costs a
  // bounded number of layouts and paints however fast prints come; prints
  // that come sooner wait for the next draw. A print after a quiet spell is
  // drawn as soon as the delivery it came in has run. `aria-busy` is on the
  // live body while prints wait.
  const TAS_DRAW_INTERVAL_MS = 50;
  // Prints taken and not drawn yet, oldest first, at most MAX_TAS_ROWS kept
  // past a draw (older ones would fall off on arrival)
  let waitingPrints = [];
  let tasDrawPending = false;
  let tasDrawTimer = null;
  let lastTasDraw = -Infinity;

  function scheduleTasDraw() {
    if (tasDrawPending) return;
    tasDrawPending = true;
    tasBody.setAttribute('aria-busy', 'true');
    const wait = lastTasDraw + TAS_DRAW_INTERVAL_MS - performance.now();
    if (wait <= 0) queueMicrotask(drawWaitingPrints);
    else tasDrawTimer = setTimeout(drawWaitingPrints, wait);
  }

  function drawWaitingPrints() {
    if (!tasDrawPending) return;
    tasDrawPending = false;
    tasDrawTimer = null;
    lastTasDraw = performance.now();
    const prints = waitingPrints.length > MAX_TAS_ROWS ? waitingPrints.slice(-MAX_TAS_ROWS) : waitingPrints;
    waitingPrints = [];
    prependPrints(prints);
    tasBody.removeAttribute('aria-busy');
    showLuldDistances();
  }

  // Prints not drawn yet are dropped (a new stream starts).
  function dropWaitingPrints() {
    waitingPrints = [];
    if (tasDrawTimer !== null) clearTimeout(tasDrawTimer);
    tasDrawTimer = null;
    tasDrawPending = false;
    tasBody.removeAttribute('aria-busy');
  }

  // The prints of one delivery, oldest first: each takes its direction and
  // its threshold as it comes; they are drawn with the next draw.
  function renderTrades(trades) {
    for (const trade of trades) {
      const direction = takePrint(trade);
      waitingPrints.push({ trade, direction, threshold: printThreshold() });
    }
    if (waitingPrints.length > 2 * MAX_TAS_ROWS) waitingPrints = waitingPrints.slice(-MAX_TAS_ROWS);
    scheduleTasDraw();
  }

  function renderTrade(trade) {
    renderTrades([trade]);
  }

  // The prints of a rewound view, oldest first, in place of the view shown
  // before: newest on top, in live rows' format, each marked against the
  // view's prints up to it as a live print is against those listed when it
  // came. The live lists of sizes and the last trade price stay as they are.
  function renderViewTrades(trades) {
    const shown = trades.slice(-MAX_TAS_ROWS).filter((trade) => trade !== null && typeof trade === 'object');
    const sorted = [];
    const prints = [];
    let previousPrice = null;
    for (const trade of shown) {
      const direction = printDirection(previousPrice, trade.price);
      previousPrice = trade.price;
      const size = sizeOf(trade.size);
      if (!Number.isNaN(size)) sorted.splice(sortedPosition(sorted, size), 0, size);
      prints.push({ trade, direction, threshold: thresholdOf(sorted) });
    }
    showPrints(tasRewindBody, prints);
  }

  // ---- Company line and LULD band ----

  function renderCompanyInfo(info) {
    const longName = info.long_name ?? '';
    const industry = info.industry ?? '';
    const category = info.category ?? '';
    let text = String(longName);
    if (industry !== '' || category !== '') text += ' | ' + industry + ' / ' + category;
    companyInfo.textContent = text;
  }

  // Percent of `price` from it to `band`: positive above, negative below.
  function bandDistance(band, price) {
    return ((band - price) / price) * 100;
  }

  // The distances from the last trade price to the band, and whether the
  // price is near a band (or at or past one); blank without both.
  function showLuldDistances() {
    const price = lastTradePrice;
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

  // ---- Connection ----

  function showConnected(isConnected, symbol) {
    connected = isConnected;
    statusDot.className = isConnected ? 'connected' : 'disconnected';
    statusText.textContent = isConnected ? (symbol ? String(symbol) : 'Connected') : 'Disconnected';
    connectBtn.textContent = isConnected ? 'Disconnect' : 'Connect';
    connectBtn.className = isConnected ? 'connected' : '';
  }

  // A new stream starts with an empty Time & Sales and fresh statistics:
  // no last trade price, no listed print sizes.
  function startCleanStream() {
    lastTradePrice = null;
    dropWaitingPrints();
    tasBody.replaceChildren();
    forgetPrintSizes();
    showLuldDistances();
    resetStats();
  }

  // A symbol as the page compares them: trimmed, upper case; null for none
  // (never NO_BANDS).
  function symbolKey(symbol) {
    if (typeof symbol !== 'string') return null;
    const key = symbol.trim().toUpperCase();
    return key === '' ? null : key;
  }

  async function handleConnect() {
    // Normalise the typed symbol; a blank one does nothing
    const symbol = symbolInput.value.trim().toUpperCase();
    if (symbol === '') return;
    symbolInput.value = symbol;
    // Show the attempt and block the button until the back end answers
    statusText.textContent = 'Connecting\u2026';
    connectBtn.disabled = true;
    startCleanStream();
    // Ask for the stream; success waits for "connection-status"
    try {
      await bridge.invoke('connect', { symbol, depth: parseInt(depthSlider.value, 10) });
    } catch (error) {
      statusText.textContent = 'Error: ' + errorText(error);
      connectBtn.disabled = false;
    }
  }

  async function handleDisconnect() {
    connectBtn.disabled = true;
    try {
      await bridge.invoke('disconnect', {});
    } catch (error) {
      statusText.textContent = 'Error: ' + errorText(error);
    }
    connectBtn.disabled = false;
  }

  // ---- Depth ----

  function scheduleSetDepth(depth) {
    clearTimeout(depthDebounceTimer);
    depthDebounceTimer = setTimeout(() => {
      depthDebounceTimer = null;
      bridge.invoke('set_depth', { depth }).catch(() => {});
      // A rewound ladder is asked for again, to come back at the new depth
      if (rewound) askSameMomentAgain();
    }, DEPTH_DEBOUNCE_MS);
  }

  function applyDepth(depth) {
    depthValue.textContent = String(depth);
    renderBook(lastBids.slice(0, depth), lastAsks.slice(0, depth));
    scheduleSetDepth(depth);
  }

  function adjustDepth(step) {
    const current = parseInt(depthSlider.value, 10);
    const min = parseInt(depthSlider.min, 10);
    const max = parseInt(depthSlider.max, 10);
    const next = Math.min(max, Math.max(min, current + step));
    if (next === current) return;
    depthSlider.value = String(next);
    applyDepth(next);
  }

  // ---- Settings dialog ----

  async function openSettings() {
    // Every opening shows what the back end holds now
    try {
      const settings = await bridge.invoke('get_settings', {});
      settingsRemote.value = settings.remote;
      settingsLuld.value = settings.luld_ws_url;
      settingsApiKey.value = settings.api_key;
    } catch (error) {
      console.error('get_settings failed:', error);
    }
    settingsOverlay.classList.remove('hidden');
    settingsApiKey.focus();
  }

  function closeSettings() {
    settingsOverlay.classList.add('hidden');
  }

  function settingsShown() {
    return !settingsOverlay.classList.contains('hidden');
  }

  async function saveSettings() {
    settingsSave.disabled = true;
    try {
      await bridge.invoke('save_settings', {
        remote: settingsRemote.value.trim(),
        apiKey: settingsApiKey.value,
        luldWsUrl: settingsLuld.value.trim(),
      });
      closeSettings();
    } catch (error) {
      window.alert('Failed to save settings: ' + errorText(error));
    }
    settingsSave.disabled = false;
  }

  // ---- Rewind ----

  // Whether the page shows a past moment instead of the live stream
  let rewound = false;
  // Goes up each time the page goes rewound or live: answers to requests
  // of an earlier spell are dropped
  let rewindSpell = 0;
  // One request at a time: the one in flight, and the newest waiting for it
  // ({args, fromStrip}), sent when it settles
  let rewindInFlight = false;
  let rewindQueued = null;
  // The moment last asked for: {at_ms} or, before any answer, {back_ms};
  // and whether it came from the strip (which then stays where it was put)
  let rewindWanted = null;
  let rewindWantedFromStrip = false;
  // From the latest answer or view: the moment the latest answer names (null
  // before one), the oldest moment kept, the back end's now, and the page's
  // clock when that came
  let rewindAt = null;
  let rewindStartMs = 0;
  let rewindNowMs = 0;
  let rewindNowPage = 0;
  // The moment of the view drawn, null before one, and whether the feed
  // was down then
  let rewindShownAt = null;
  let rewindFeedDown = false;
  // A request of this spell succeeded: the back end is rewound
  let rewindAnswered = false;
  // A live depth-update came while rewound
  let liveDepthHeld = false;
  // The last live depth-update, drawn again on the way back to live
  let liveDepth = null;
  // The page's clock when the session (the connection) started; null when
  // the page did not see it start; and when it ended, null while it runs
  let sessionStartPage = null;
  let sessionEndPage = null;
  // The live feed is reconnecting (the badge's state)
  let liveFeedReconnecting = false;
  // The strip's newest value, sent at the next animation frame
  let stripValue = 0;
  let stripFrame = 0;

  // How far back a moment is: "REWIND −mm:ss.d".
  function rewindBadgeText(backMs) {
    const tenths = Math.max(0, Math.floor(backMs / 100));
    const minutes = Math.floor(tenths / 600);
    const seconds = Math.floor(tenths / 10) % 60;
    return 'REWIND \u2212' + String(minutes).padStart(2, '0') + ':' + String(seconds).padStart(2, '0') + '.' + (tenths % 10);
  }

  function showRewindBack(backMs) {
    if (isNumber(backMs)) setText(rewindBadgeTime, rewindBadgeText(backMs));
  }

  // The ladder is dimmed while the moment it shows had no feed: live while
  // the feed reconnects, rewound when the view drawn says the feed was down
  // (the badge then says so too, on a second line).
  function showFeedDimmed() {
    const viewShown = rewindShownAt !== null;
    const feedDown = viewShown && rewindFeedDown;
    setFlag(document.body, 'feed-reconnecting', viewShown ? feedDown : liveFeedReconnecting);
    setFlag(rewindBadge, 'feed-down', feedDown);
    setText(rewindBadgeSep, feedDown ? ' \u00b7 ' : '');
    setText(rewindBadgeFeed, feedDown ? 'feed down' : '');
  }

  // The back end's now in session ms, from its last answer and the page's
  // clock since. Once the stream has ended the session's now stands still at
  // its end, and so does this.
  function estimatedNow() {
    return connected ? rewindNowMs + (performance.now() - rewindNowPage) : rewindNowMs;
  }

  function takeRewindTimes(startMs, nowMs) {
    if (!isNumber(startMs) || !isNumber(nowMs)) return;
    rewindStartMs = startMs;
    rewindNowMs = nowMs;
    rewindNowPage = performance.now();
  }

  // The strip reaches `spanMs` back (at least one step), in whole steps so
  // that its right end, 0, is a value it can take.
  function setStripSpan(spanMs) {
    const steps = Math.max(1, Math.ceil(spanMs / REWIND_STRIP_STEP_MS));
    const min = String(-steps * REWIND_STRIP_STEP_MS);
    if (rewindStrip.min !== min) rewindStrip.min = min;
  }

  // The strip at session moment `atMs`, short of its live end.
  function showStripAt(atMs) {
    const now = estimatedNow();
    setStripSpan(now - rewindStartMs);
    rewindStrip.value = String(Math.min(-REWIND_STRIP_STEP_MS, atMs - now));
  }

  // Brings the strip's scale up to date when the trader takes hold of it:
  // live, it reaches back to the session's start (the page's own estimate,
  // the whole kept span when the page did not see the start); rewound, to
  // the oldest moment kept. `moveThumb` also puts the thumb back on the
  // moment shown, before a press places it.
  function refreshStrip(moveThumb) {
    if (!rewound) {
      const end = sessionEndPage ?? performance.now();
      setStripSpan(sessionStartPage === null ? REWIND_KEPT_MS : Math.min(REWIND_KEPT_MS, end - sessionStartPage));
    } else if (rewindAt !== null) {
      if (moveThumb) showStripAt(rewindShownAt ?? rewindAt);
      else setStripSpan(estimatedNow() - rewindStartMs);
    }
  }

  // Asks for a moment: `args` is {back_ms} or {at_ms}. From live the page
  // goes rewound at once: the ladder stops following the stream and is
  // framed, and the badge shows how far back was asked for.
  function requestRewind(args, fromStrip) {
    if (!rewound) {
      rewound = true;
      rewindSpell++;
      rewindAnswered = false;
      liveDepthHeld = false;
      rewindShownAt = null;
      rewindAt = null;
      setFlag(bookSide, 'rewound', true);
      rewindLive.disabled = false;
    }
    rewindWanted = args;
    rewindWantedFromStrip = fromStrip;
    if (isNumber(args.back_ms)) showRewindBack(args.back_ms);
    else if (rewindAt !== null) showRewindBack(estimatedNow() - args.at_ms);
    const request = { args, fromStrip };
    if (rewindInFlight) rewindQueued = request;
    else sendRewind(request);
  }

  function sendRewind(request) {
    const spell = rewindSpell;
    rewindInFlight = true;
    bridge.invoke('rewind', request.args).then(
      (result) => { if (spell === rewindSpell) onRewindAnswer(result, request); },
      (error) => { if (spell === rewindSpell) onRewindFailed(error); },
    ).finally(() => {
      rewindInFlight = false;
      const next = rewindQueued;
      rewindQueued = null;
      if (next !== null) sendRewind(next);
    });
  }

  // The answer names the moment (clamped into what is kept) that the view
  // to come shows. A newer request waiting makes it only a step on the way.
  function onRewindAnswer(result, request) {
    const at = result?.at_ms;
    if (!isNumber(at)) return;
    rewindAnswered = true;
    rewindAt = at;
    takeRewindTimes(result.start_ms, result.now_ms);
    if (rewindQueued !== null) return;
    rewindWanted = { at_ms: at };
    showRewindBack(rewindNowMs - at);
    if (!request.fromStrip) showStripAt(at);
  }

  // Back to live, the error in the note; the back end is told only when an
  // earlier request of this spell had rewound it.
  function onRewindFailed(error) {
    leaveRewind(rewindAnswered);
    setNote(errorText(error));
  }

  // A view is drawn when it shows the moment of the latest answer, or while
  // a request is yet to be answered (its view may come first).
  function onRewindView(view) {
    if (!rewound || view === null || typeof view !== 'object' || !isNumber(view.at_ms)) return;
    if (view.at_ms !== rewindAt && !rewindInFlight && rewindQueued === null) return;
    takeRewindTimes(view.start_ms, view.now_ms);
    rewindShownAt = view.at_ms;
    rewindFeedDown = view.feed_down === true;
    showFeedDimmed();
    const depth = view.depth !== null && typeof view.depth === 'object' ? view.depth : null;
    clearVolume();
    drawDepth(depth);
    renderViewTrades(Array.isArray(view.trades) ? view.trades : []);
    tasBody.hidden = true;
    tasRewindBody.hidden = false;
    if (isNumber(view.now_ms)) showRewindBack(view.now_ms - view.at_ms);
    if (!rewindWantedFromStrip && rewindAt !== null) showStripAt(view.at_ms);
  }

  // Back to live: the latest live book (redrawn only when the ladder shows
  // something else: a view, or an update that came meanwhile) and the live
  // Time & Sales, which took every print meanwhile. `tellBackEnd` sends
  // rewind_live.
  function leaveRewind(tellBackEnd) {
    if (!rewound) return;
    rewound = false;
    rewindSpell++;
    rewindQueued = null;
    rewindWanted = null;
    rewindAt = null;
    if (stripFrame !== 0) {
      cancelAnimationFrame(stripFrame);
      stripFrame = 0;
    }
    if (rewindShownAt !== null || liveDepthHeld) {
      clearVolume();
      drawDepth(liveDepth);
    }
    rewindShownAt = null;
    rewindFeedDown = false;
    showFeedDimmed();
    liveDepthHeld = false;
    tasRewindBody.replaceChildren();
    tasRewindBody.hidden = true;
    tasBody.hidden = false;
    setFlag(bookSide, 'rewound', false);
    setText(rewindBadgeTime, '');
    rewindLive.disabled = true;
    rewindStrip.value = '0';
    if (tellBackEnd) bridge.invoke('rewind_live', {}).catch(() => {});
  }

  // Alt+Left: `step` ms further back, from live `step` before now, never
  // before the oldest moment kept.
  function stepBack(step) {
    if (!rewound) {
      requestRewind({ back_ms: step }, false);
    } else if (isNumber(rewindWanted.at_ms)) {
      const at = Math.max(rewindStartMs, rewindWanted.at_ms - step);
      if (at !== rewindWanted.at_ms) requestRewind({ at_ms: at }, false);
    } else {
      requestRewind({ back_ms: rewindWanted.back_ms + step }, false);
    }
  }

  // Alt+Right: `step` ms forward; reaching now is live.
  function stepForward(step) {
    if (!rewound) return;
    if (isNumber(rewindWanted.at_ms)) {
      const at = rewindWanted.at_ms + step;
      if (at >= estimatedNow()) leaveRewind(true);
      else requestRewind({ at_ms: at }, false);
    } else {
      const back = rewindWanted.back_ms - step;
      if (back <= 0) leaveRewind(true);
      else requestRewind({ back_ms: back }, false);
    }
  }

  // The same moment again, after the depth changed.
  function askSameMomentAgain() {
    const at = isNumber(rewindWanted?.at_ms) ? rewindWanted.at_ms : rewindAt;
    if (at !== null) requestRewind({ at_ms: at }, rewindWantedFromStrip);
  }

  // The strip's value is ms before now; its right end (0) is live at once.
  // Other values go out at most one per animation frame, the newest.
  function onStripInput() {
    const value = Number(rewindStrip.value);
    if (!(value < 0)) {
      leaveRewind(true);
      return;
    }
    stripValue = value;
    if (stripFrame === 0) stripFrame = requestAnimationFrame(sendStripValue);
  }

  function sendStripValue() {
    stripFrame = 0;
    if (rewound && rewindAt !== null) {
      requestRewind({ at_ms: Math.max(rewindStartMs, Math.round(estimatedNow() + stripValue)) }, true);
    } else {
      requestRewind({ back_ms: Math.round(-stripValue) }, true);
    }
  }

  // Handles the rewind keys; returns whether the key was one.
  function onRewindKey(event) {
    if (event.key === 'Escape') {
      if (!rewound) return false;
      leaveRewind(true);
      return true;
    }
    if (!event.altKey || event.ctrlKey || event.metaKey) return false;
    if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return false;
    event.preventDefault();
    const step = event.shiftKey ? REWIND_BIG_STEP_MS : REWIND_STEP_MS;
    if (event.key === 'ArrowLeft') stepBack(step);
    else stepForward(step);
    return true;
  }

  function setNote(text) {
    setText(rewindNote, text);
    rewindNote.title = text;
  }

  // Saves the kept session, up to the moment shown when rewound.
  async function saveRecording() {
    const to = rewound ? (rewindShownAt ?? rewindAt) : null;
    rewindSave.disabled = true;
    try {
      const result = await bridge.invoke('save_recording', to === null ? {} : { to_ms: to });
      setNote('Saved ' + result?.frames + ' frames to ' + result?.path);
    } catch (error) {
      setNote(errorText(error));
    }
    rewindSave.disabled = false;
  }

  // ---- Keys ----

  function closeWindow() {
    bridge.invoke('close_window', {}).catch(() => {});
  }

  function focusInDialogField() {
    const focused = document.activeElement;
    return focused !== null && focused.classList.contains('modal-input') && settingsShown();
  }

  function onSymbolKeyDown(event) {
    if (event.ctrlKey && event.key === 'w') {
      event.preventDefault();
      closeWindow();
    } else if (event.key === 'Enter') {
      handleConnect();
    }
  }

  function onDocumentKeyDown(event) {
    if (event.ctrlKey && event.key === ',') {
      event.preventDefault();
      openSettings();
      return;
    }
    if (event.key === 'Escape' && settingsShown()) {
      closeSettings();
      return;
    }
    if (document.activeElement === symbolInput) return;
    // Depth and rewind keys type into the dialog's fields instead
    const typing = focusInDialogField();
    if (!typing && onRewindKey(event)) return;
    if (event.key === '+' || event.key === '=') {
      if (!typing) adjustDepth(1);
      return;
    }
    if (event.key === '-') {
      if (!typing) adjustDepth(-1);
      return;
    }
    if (event.ctrlKey && event.key === 'w') {
      event.preventDefault();
      closeWindow();
    }
  }

  // ---- Events from the back end ----

  // Draws one depth payload, live or of a rewound view: the ladder, the top
  // of book, the spread, the footer's count and the statistics. null draws
  // no book: an empty ladder and no values.
  function drawDepth(p) {
    if (p === null || typeof p !== 'object') {
      lastBids = [];
      lastAsks = [];
      renderBook(lastBids, lastAsks);
      for (const span of [tobBid, tobAsk, tobSpread]) setText(span, NO_VALUE);
      setText(updateCount, 'Updates: 0');
      setText(spreadDisplay, 'Spread: --');
      resetStats();
      return;
    }
    lastBids = Array.isArray(p.bids) ? p.bids : [];
    lastAsks = Array.isArray(p.asks) ? p.asks : [];
    renderBook(lastBids, lastAsks);
    setText(tobBid, p.best_bid == null ? NO_VALUE : fmtPrice(p.best_bid));
    setText(tobAsk, p.best_ask == null ? NO_VALUE : fmtPrice(p.best_ask));
    setText(tobSpread, p.spread == null ? NO_VALUE : fmtFixed(p.spread, 4));
    setText(updateCount, 'Updates: ' + p.update_count);
    setText(spreadDisplay, p.spread == null ? 'Spread: --' : 'Spread: $' + fmtPrice(p.spread));
    updateStats(p);
  }

  // Live, the update is drawn; rewound, it is kept for the way back.
  function onDepthUpdate(p) {
    liveDepth = p;
    if (rewound) liveDepthHeld = true;
    else drawDepth(p);
  }

  // Connected is a new stream and a new session: the page leaves a rewound
  // view of the last one (the back end has left it already), the strip
  // starts over, and Time & Sales drops what the old stream sent (all of
  // it comes before this event). Any status ends the old stream's LULD
  // band: none is shown, and the dot is grey, until the new one's come.
  function onConnectionStatus(p) {
    connectionEvents++;
    luldDotChanges++;
    luldBandChanges++;
    bandSymbol = p.connected === true ? symbolKey(p.symbol) : NO_BANDS;
    if (connected && p.connected !== true) {
      // The session ends: its now stands still from here
      rewindNowMs = estimatedNow();
      rewindNowPage = performance.now();
      sessionEndPage = rewindNowPage;
    }
    showConnected(p.connected === true, p.symbol);
    connectBtn.disabled = false;
    showLuldConnected(false);
    if (p.connected === true) {
      sessionStartPage = performance.now();
      sessionEndPage = null;
      leaveRewind(false);
      setStripSpan(0);
      startCleanStream();
    }
  }

  function onLuldConnectionStatus(p) {
    luldDotChanges++;
    luldBandChanges++;
    showLuldConnected(p.connected === true);
  }

  function showLuldConnected(isConnected) {
    showLuldDot(isConnected);
    if (!isConnected) hideLuldBand();
  }

  function showLuldDot(isConnected) {
    luldDot.className = 'luld-dot ' + (isConnected ? 'connected' : 'disconnected');
  }

  function onLuldUpdate(p) {
    if (showLuldBand(p)) luldBandChanges++;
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

  // A state the page does not know leaves the badge as it was. The book's
  // age is shown only when it is a whole number of seconds, and never while
  // the feed is off (the badge is blank then). The ladder is dimmed while
  // the feed reconnects.
  function onFeedHealth(p) {
    feedHealthEvents++;
    showFeedHealth(p);
  }

  function showFeedHealth(p) {
    const state = p?.state;
    if (!FEED_HEALTH_TEXTS.has(state)) return;
    const age = p.book_age_s;
    const ageText = state !== 'off' && Number.isSafeInteger(age) && age >= 0 ? 'book ' + age + ' s old' : '';
    feedHealth.dataset.state = state;
    setText(feedHealthState, FEED_HEALTH_TEXTS.get(state));
    setText(feedHealthSep, ageText === '' ? '' : ' \u00b7 ');
    setText(feedHealthAge, ageText);
    liveFeedReconnecting = state === 'reconnecting';
    showFeedDimmed();
  }

  // ---- Wiring and initial load ----

  function wireControls() {
    connectBtn.addEventListener('click', () => (connected ? handleDisconnect() : handleConnect()));
    symbolInput.addEventListener('keydown', onSymbolKeyDown);
    document.addEventListener('keydown', onDocumentKeyDown);
    depthSlider.addEventListener('input', () => applyDepth(parseInt(depthSlider.value, 10)));
    statsCheckbox.addEventListener('change', () => {
      showStats(statsCheckbox.checked);
      bridge.invoke('set_stats_visible', { visible: statsCheckbox.checked }).catch(() => {});
    });
    aotCheckbox.addEventListener('change', () => {
      bridge.invoke('set_always_on_top', { enabled: aotCheckbox.checked }).catch(() => {});
    });
    luldCheckbox.addEventListener('change', () => {
      const enabled = luldCheckbox.checked;
      luldBoxChanges++;
      luldDotChanges++;
      luldBandChanges++;
      bridge.invoke('set_luld_enabled', { enabled }).catch(() => {});
      if (!enabled) hideLuldBand();
    });
    settingsBtn.addEventListener('click', openSettings);
    settingsCancel.addEventListener('click', closeSettings);
    settingsSave.addEventListener('click', saveSettings);
    settingsOverlay.addEventListener('click', (event) => {
      if (event.target === settingsOverlay) closeSettings();
    });
    rewindStrip.addEventListener('input', onStripInput);
    rewindStrip.addEventListener('pointerdown', () => refreshStrip(true));
    rewindStrip.addEventListener('focus', () => refreshStrip(false));
    rewindLive.addEventListener('click', () => leaveRewind(true));
    rewindSave.addEventListener('click', saveRecording);
  }

  function subscribe() {
    bridge.listen('depth-update', onDepthUpdate);
    bridge.listen('connection-status', onConnectionStatus);
    bridge.listen('company-info', renderCompanyInfo);
    // Prints come in deliveries of many; a bridge without them sends one at a time.
    if (typeof bridge.listenBatch === 'function') bridge.listenBatch('trade-update', renderTrades);
    else bridge.listen('trade-update', renderTrade);
    bridge.listen('luld-connection-status', onLuldConnectionStatus);
    bridge.listen('luld-update', onLuldUpdate);
    bridge.listen('feed-health', onFeedHealth);
    bridge.listen('rewind-view', onRewindView);
  }

  // The trader's own large-size threshold, if the command line gave one. A
  // ladder drawn before the answer is marked again with it.
  async function loadDisplayOptions() {
    try {
      const options = await bridge.invoke('get_display_options', {});
      const size = options?.large_size;
      largeSize = isNumber(size) && size > 0 ? size : null;
    } catch (error) {
      console.error('get_display_options failed:', error);
    }
    if (largeSize !== null) renderBook(drawnBids, drawnAsks);
  }

  // What the back end knows of the feeds now: the feed-health badge, the
  // LULD box, the LULD dot and band, as the events that told them before the
  // page listened would have set them. A part is left alone when an event
  // that sets it came after the question (the answer may be older); a band
  // goes through the same symbol check as a luld-update.
  async function loadFeedState() {
    const [healths, dots, bands, boxes] = [feedHealthEvents, luldDotChanges, luldBandChanges, luldBoxChanges];
    let feed;
    try {
      feed = await bridge.invoke('get_feed_state', {});
    } catch (error) {
      console.error('get_feed_state failed:', error);
      return;
    }
    if (feed === null || typeof feed !== 'object') return;
    if (feedHealthEvents === healths) showFeedHealth(feed.feed_health);
    if (luldBoxChanges === boxes && typeof feed.luld_enabled === 'boolean') luldCheckbox.checked = feed.luld_enabled;
    // A band shown meanwhile leaves the dot to the answer (the band came
    // over the link the answer says is up) but is newer than its band.
    if (luldDotChanges !== dots) return;
    const luldConnected = feed.luld_connected === true;
    showLuldDot(luldConnected);
    if (luldBandChanges !== bands) return;
    if (!luldConnected) hideLuldBand();
    else if (feed.luld !== null && typeof feed.luld === 'object') showLuldBand(feed.luld);
  }

  async function init() {
    subscribe();
    // The LULD box is unchecked (whatever a reload kept) until the back end
    // tells what it holds
    luldCheckbox.checked = false;
    try {
      const stateAnswer = bridge.invoke('get_state', {});
      const connectionsAsked = connectionEvents;
      loadDisplayOptions();
      loadFeedState();
      const state = await stateAnswer;
      if (connectionEvents === connectionsAsked) bandSymbol = symbolKey(state.symbol);
      if (state.symbol) symbolInput.value = String(state.symbol);
      depthSlider.value = String(state.depth);
      depthValue.textContent = String(state.depth);
      if (state.connected === true) showConnected(true, state.symbol);
      if (state.company_info) renderCompanyInfo(state.company_info);
      statsCheckbox.checked = state.stats_visible === true;
      showStats(statsCheckbox.checked);
      aotCheckbox.checked = state.always_on_top === true;
    } catch (error) {
      console.error('init failed:', error);
    }
    if (!connected) symbolInput.focus();
  }

  wireControls();
  init();
})();
