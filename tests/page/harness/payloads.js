// Builders for the records that cross the bridge, with realistic defaults.

export function statePayload(overrides = {}) {
  return {
    symbol: null,
    connected: false,
    depth: 15,
    ibkr_rows: 25,
    company_info: null,
    stats_visible: true,
    always_on_top: false,
    ...overrides,
  };
}

// The back end's display options: `large_size` from --large-size, or null.
export function displayOptionsPayload(overrides = {}) {
  return { large_size: null, ...overrides };
}

// What the back end knows of the feeds (get_feed_state): the feed-health
// payload, the LULD switch, the LULD link and the band of the connected
// stream (a luld-update payload) or null. By default: nothing connected.
export function feedStatePayload(overrides = {}) {
  return {
    feed_health: { state: 'off', book_age_s: null },
    luld_enabled: false,
    luld_connected: false,
    luld: null,
    ...overrides,
  };
}

// The view (get_view, set_view, the view event): by default today's window.
export function viewPayload(overrides = {}) {
  return {
    grouping: 1,
    rows: 'per_exchange',
    volume_at_price: false,
    tas_min_size: 0,
    tas_hidden_exchanges: [],
    tas_large_only: false,
    theme: 'default',
    text_step: 0,
    ...overrides,
  };
}

export function settingsPayload(overrides = {}) {
  return {
    remote: 'ws://127.0.0.1:30083/ws/l2',
    api_key: '',
    luld_ws_url: 'ws://127.0.0.1:30083/ws/luld',
    ...overrides,
  };
}

// A ladder level: price and [exchange, size] entries, largest size first.
export function level(price, exchanges) {
  return { price, total_size: exchanges.reduce((sum, [, size]) => sum + size, 0), exchanges };
}

export function depthPayload(overrides = {}) {
  return {
    bids: [],
    asks: [],
    spread: null,
    best_bid: null,
    best_ask: null,
    update_count: 1,
    pressure: 1,
    pressure_z: null,
    cumulative_delta: 0,
    upticks: 0,
    downticks: 0,
    total_volume: 0,
    vwap: 0,
    ...overrides,
  };
}

export function tradePayload(overrides = {}) {
  return { time: '09:30:00', price: 10, size: 100, exchange: 'NSDQ', ...overrides };
}

export function connectionStatus(connected, symbol = 'ABAT') {
  return { connected, symbol, ibkr_rows: 25 };
}

// The feed's health: its state and, once the book has not changed for 5 s,
// the book's age in whole seconds.
export function feedHealth(state, bookAgeS = null) {
  return { state, book_age_s: bookAgeS };
}

const EXCHANGES = ['NSDQ', 'ARCA', 'EDGX', 'BATS', 'IEX', 'MEMX', 'NYSE', 'BYX'];

// A deterministic book of `levels` levels per side around `mid`, each level
// spread over one to `maxExchanges` exchanges.
export function syntheticBook(levels, { mid = 12.5, tick = 0.01, maxExchanges = 4 } = {}) {
  const side = (sign) =>
    Array.from({ length: levels }, (_, i) => {
      const count = 1 + ((i * 7 + (sign > 0 ? 3 : 0)) % maxExchanges);
      const entries = Array.from({ length: count }, (_, k) => [EXCHANGES[(i + k) % EXCHANGES.length], 100 * (count - k) + i]);
      return level(Math.round((mid + sign * tick * (i + 1)) * 100) / 100, entries);
    });
  return { bids: side(-1), asks: side(1) };
}

// The back end's alert rules (get_alert_rules, set_alert_rules, the
// alert-rules event): every symbol's rules, the last alerts oldest first,
// the problem with the alerts file or null, the sound choice.
export function alertRulesPayload(overrides = {}) {
  return { rules: [], alerts: [], problem: null, sound: false, ...overrides };
}

export function priceRule(overrides = {}) {
  return { id: 'r1', symbol: 'ABAT', kind: 'price', enabled: true, one_shot: false, level: 4.2, direction: 'at_or_above', ...overrides };
}

// An alert as the back end tells it (the alert event).
export function alertPayload(overrides = {}) {
  return { rule_id: 'r1', kind: 'price', symbol: 'ABAT', text: 'ABAT 4.21 \u2265 4.20', time: '09:41:07', count: 1, ...overrides };
}

// A heatmap column as the back end sends it: `sizes` maps a price to the
// size resting there; cells run from `low` up `rows` rows of `step`, each
// byte on the log scale against `scale`.
export function heatmapColumn({ t_ms, bid = null, ask = null, low, rows, step = 0.01, sizes = {}, scale = 10000 }) {
  const cells = Buffer.alloc(rows);
  for (const [price, size] of Object.entries(sizes)) {
    const i = Math.round(Number(price) / step) - Math.round(low / step);
    if (i >= 0 && i < rows) cells[i] = Math.max(1, Math.min(255, Math.round((255 * Math.log1p(size)) / Math.log1p(scale))));
  }
  return { t_ms, bid, ask, low, scale, cells: cells.toString('base64') };
}

// A heatmap print as the back end sends it: [t_ms, price, size, side]
export const heatmapPrint = ({ t_ms, price, size, side }) => [t_ms, price, size, side];

export function heatmapColumns({ column_ms = 100, price_step = 0.01, columns = [], prints = [] } = {}) {
  return { column_ms, price_step, columns, prints };
}
