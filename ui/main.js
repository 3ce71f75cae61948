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
'use strict';

(function () {
  const MAX_TAS_ROWS = 200;
  const NUM_PRICE_COLORS = 6;
  const DEPTH_DEBOUNCE_MS = 300;
  const NO_VALUE = '--';
  const PRICE_COLOR_CLASSES = Array.from({ length: NUM_PRICE_COLORS }, (_, i) => 'price-color-' + i);
  const NO_EXCHANGES = [];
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
  const bookBody = byId('book-body');
  const tasBody = byId('tas-body');
  const spreadDisplay = byId('spread-display');
  const updateCount = byId('update-count');

  let connected = false;
  let lastTradePrice = null;
  let lastBids = [];
  let lastAsks = [];
  let depthDebounceTimer = null;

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

  function errorText(error) {
    return error instanceof Error ? error.message : String(error);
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

  function renderBook(bids, asks) {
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
        }
        rowIndex++;
        if (row.className !== colorClass) row.className = colorClass;
        const cells = row.cells;
        const bidEntry = bidExchanges[s];
        const askEntry = askExchanges[s];
        setCellText(cells[0], bidEntry ? String(bidEntry[1]) : '');
        setCellText(cells[1], bidEntry ? exchangeName(bidEntry) : '');
        setCellText(cells[2], s === 0 ? bidPrice : '');
        setCellText(cells[4], s === 0 ? askPrice : '');
        setCellText(cells[5], askEntry ? exchangeName(askEntry) : '');
        setCellText(cells[6], askEntry ? String(askEntry[1]) : '');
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

  // One row of Time & Sales, its direction taken from the print before it.
  function tradeRow(trade) {
    const price = trade.price;
    let direction = 'tas-flat';
    if (lastTradePrice !== null && price > lastTradePrice) direction = 'tas-up';
    else if (lastTradePrice !== null && price < lastTradePrice) direction = 'tas-down';
    lastTradePrice = price;

    const row = document.createElement('tr');
    row.className = direction;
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
  // MAX_TAS_ROWS can stay, so older ones only set the direction.
  function renderTrades(trades) {
    const fragment = document.createDocumentFragment();
    const firstShown = Math.max(0, trades.length - MAX_TAS_ROWS);
    for (let i = 0; i < trades.length; i++) {
      const trade = trades[i];
      if (i < firstShown) {
        lastTradePrice = trade.price;
        continue;
      }
      fragment.insertBefore(tradeRow(trade), fragment.firstChild);
    }
    tasBody.insertBefore(fragment, tasBody.firstChild);
    while (tasBody.rows.length > MAX_TAS_ROWS) tasBody.deleteRow(tasBody.rows.length - 1);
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

  function hideLuldBand() {
    luldBar.style.display = 'none';
    luldUp.textContent = NO_VALUE;
    luldDown.textContent = NO_VALUE;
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

  async function init() {
    subscribe();
    // The LULD switch starts off at every load, whatever the back end holds
    luldCheckbox.checked = false;
    try {
      const state = await bridge.invoke('get_state', {});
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
