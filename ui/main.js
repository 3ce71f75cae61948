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
// again (about a quarter less work when every cell of a book changed). The
// prints of one delivery are added in one insertion, then Time & Sales is
// trimmed to MAX_TAS_ROWS. The top of book, the
// footer and the statistics are written the same way, only when they change.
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
  const bookBody = byId('book-body');
  const tasBody = byId('tas-body');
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

  // Where `size` goes in sortedSizes: before the first value not below it.
  function sortedPosition(size) {
    let low = 0;
    let high = sortedSizes.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (sortedSizes[middle] < size) low = middle + 1;
      else high = middle;
    }
    return low;
  }

  // Lists a print's size; the oldest beyond MAX_TAS_ROWS leaves, as its row does.
  function listPrintSize(size) {
    listedSizes.push(size);
    if (!Number.isNaN(size)) sortedSizes.splice(sortedPosition(size), 0, size);
    if (listedSizes.length > MAX_TAS_ROWS) {
      const dropped = listedSizes.shift();
      if (!Number.isNaN(dropped)) sortedSizes.splice(sortedPosition(dropped), 1);
    }
  }

  function forgetPrintSizes() {
    listedSizes.length = 0;
    sortedSizes.length = 0;
  }

  // The threshold of the print listed last: the trader's own, else
  // LARGE_SIZE_FACTOR x the median of the listed sizes, or Infinity (nothing
  // marked) with too few of them.
  function printThreshold() {
    if (largeSize !== null) return largeSize;
    const count = sortedSizes.length;
    return count < MIN_PRINTS_FOR_MEDIAN ? Infinity : LARGE_SIZE_FACTOR * medianOfSorted(sortedSizes, count);
  }

  // A print arrives: its direction from the print before it, its size listed.
  // Returns its direction class.
  function takePrint(trade) {
    const price = trade.price;
    let direction = 'tas-flat';
    if (lastTradePrice !== null && price > lastTradePrice) direction = 'tas-up';
    else if (lastTradePrice !== null && price < lastTradePrice) direction = 'tas-down';
    lastTradePrice = price;
    listPrintSize(sizeOf(trade.size));
    return direction;
  }

  // One row of Time & Sales for the print just taken, marked when large.
  function tradeRow(trade, direction) {
    const price = trade.price;
    const row = document.createElement('tr');
    row.className = isLarge(sizeOf(trade.size), printThreshold()) ? direction + ' ' + LARGE_SIZE_CLASS : direction;
    const cells = [
      [trade.time, ''],
      [fmtPrice(price), direction],
      [trade.size, direction],
      [trade.exchange, ''],
    ];
    for (const [value, cellClass] of cells) {
      const cell = document.createElement('td');
      if (cellClass) cell.className = cellClass;
      if (value !== null && value !== undefined) cell.textContent = String(value);
      row.appendChild(cell);
    }
    return row;
  }

  // The prints of one delivery, oldest first: newest on top, inserted in one
  // step, then Time & Sales cut to MAX_TAS_ROWS. Only the newest
  // MAX_TAS_ROWS can stay, so older ones are taken without a row.
  function renderTrades(trades) {
    const fragment = document.createDocumentFragment();
    const firstShown = Math.max(0, trades.length - MAX_TAS_ROWS);
    for (let i = 0; i < trades.length; i++) {
      const trade = trades[i];
      const direction = takePrint(trade);
      if (i >= firstShown) fragment.insertBefore(tradeRow(trade, direction), fragment.firstChild);
    }
    tasBody.insertBefore(fragment, tasBody.firstChild);
    while (tasBody.rows.length > MAX_TAS_ROWS) tasBody.deleteRow(tasBody.rows.length - 1);
    showLuldDistances();
  }

  function renderTrade(trade) {
    renderTrades([trade]);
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

  async function handleConnect() {
    // Normalise the typed symbol; a blank one does nothing
    const symbol = symbolInput.value.trim().toUpperCase();
    if (symbol === '') return;
    symbolInput.value = symbol;
    // Show the attempt and block the button until the back end answers
    statusText.textContent = 'Connecting\u2026';
    connectBtn.disabled = true;
    // A new stream starts with an empty Time & Sales and fresh statistics
    lastTradePrice = null;
    tasBody.replaceChildren();
    forgetPrintSizes();
    showLuldDistances();
    resetStats();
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
    // Depth keys type into the dialog's fields instead of changing the depth
    const typing = focusInDialogField();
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

  function onDepthUpdate(p) {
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

  function onConnectionStatus(p) {
    showConnected(p.connected === true, p.symbol);
    connectBtn.disabled = false;
  }

  function onLuldConnectionStatus(p) {
    const isConnected = p.connected === true;
    luldDot.className = 'luld-dot ' + (isConnected ? 'connected' : 'disconnected');
    if (!isConnected) hideLuldBand();
  }

  function onLuldUpdate(p) {
    luldUp.textContent = fmtPrice(p.limit_up);
    luldDown.textContent = fmtPrice(p.limit_down);
    luldLimitUp = p.limit_up;
    luldLimitDown = p.limit_down;
    showLuldDistances();
    luldBar.style.display = 'flex';
  }

  // A state the page does not know leaves the badge as it was. The book's
  // age is shown only when it is a whole number of seconds, and never while
  // the feed is off (the badge is blank then). The ladder is dimmed while
  // the feed reconnects.
  function onFeedHealth(p) {
    const state = p?.state;
    if (!FEED_HEALTH_TEXTS.has(state)) return;
    const age = p.book_age_s;
    const ageText = state !== 'off' && Number.isSafeInteger(age) && age >= 0 ? 'book ' + age + ' s old' : '';
    feedHealth.dataset.state = state;
    setText(feedHealthState, FEED_HEALTH_TEXTS.get(state));
    setText(feedHealthSep, ageText === '' ? '' : ' \u00b7 ');
    setText(feedHealthAge, ageText);
    document.body.classList.toggle('feed-reconnecting', state === 'reconnecting');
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
      bridge.invoke('set_luld_enabled', { enabled }).catch(() => {});
      if (!enabled) hideLuldBand();
    });
    settingsBtn.addEventListener('click', openSettings);
    settingsCancel.addEventListener('click', closeSettings);
    settingsSave.addEventListener('click', saveSettings);
    settingsOverlay.addEventListener('click', (event) => {
      if (event.target === settingsOverlay) closeSettings();
    });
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

  async function init() {
    subscribe();
    // The LULD switch starts off at every load, whatever the back end holds
    luldCheckbox.checked = false;
    try {
      const stateAnswer = bridge.invoke('get_state', {});
      loadDisplayOptions();
      const state = await stateAnswer;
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
