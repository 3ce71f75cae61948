// The peer's order book, with the same rules as the back end's: rows keyed
// by position per side (insert and update store, delete or size 0 removes,
// every applied record counts), a ladder built by grouping rows on
// round(price x 10,000) (level price = first row visited, exchanges largest
// size first, stable), best levels first and cut to the depth, and the
// order-flow figures advanced once per ladder.
// Costs: apply is one Map operation; a ladder is linear in the side's rows
// plus sorting its levels.

export const INSERT = 0;
export const DELETE = 2;

export class Book {
  constructor() {
    this.bids = new Map();
    this.asks = new Map();
    this.updateCount = 0;
  }

  // `update`: { position, operation, bid, price, size, exchange }
  apply(update) {
    const rows = update.bid ? this.bids : this.asks;
    if (update.operation !== DELETE && update.size !== 0) {
      rows.set(update.position, { exchange: update.exchange, price: update.price, size: update.size });
    } else {
      rows.delete(update.position);
    }
    this.updateCount += 1;
  }

  bestBid() {
    let best = null;
    for (const row of this.bids.values()) if (best === null || row.price > best) best = row.price;
    return best;
  }

  bestAsk() {
    let best = null;
    for (const row of this.asks.values()) if (best === null || row.price < best) best = row.price;
    return best;
  }
}

// Halves away from zero, as the back end rounds price keys.
const priceKey = (price) => Math.sign(price) * Math.round(Math.abs(price) * 10000);

export function aggregate(rows, depth, descending) {
  if (depth === 0) return [];
  const levels = new Map();
  for (const row of rows.values()) {
    const key = priceKey(row.price);
    let level = levels.get(key);
    if (level === undefined) {
      level = { key, price: row.price, total_size: 0, exchanges: [] };
      levels.set(key, level);
    }
    level.total_size += row.size;
    level.exchanges.push([row.exchange, row.size]);
  }
  const sorted = [...levels.values()].sort(descending ? (a, b) => b.key - a.key : (a, b) => a.key - b.key);
  return sorted.slice(0, depth).map((level) => ({
    price: level.price,
    total_size: level.total_size,
    exchanges: level.exchanges.sort((a, b) => b[1] - a[1]),
  }));
}

const HISTORY = 20;
const FEWEST_FOR_Z = 5;
const TICK = 1e-5;

export class Metrics {
  constructor() {
    this.lastBestBid = null;
    this.pressures = [];
    this.ticks = [];
    this.cumulativeDelta = 0;
  }

  update(bids, asks, bestBid) {
    const bidTotal = bids.reduce((sum, level) => sum + level.total_size, 0);
    const askTotal = asks.reduce((sum, level) => sum + level.total_size, 0);
    const pressure = askTotal > 0 ? bidTotal / askTotal : 1.0;
    this.pressures.push(pressure);
    if (this.pressures.length > HISTORY) this.pressures.shift();
    let pressureZ = null;
    const n = this.pressures.length;
    if (n >= FEWEST_FOR_Z) {
      const mean = this.pressures.reduce((sum, p) => sum + p, 0) / n;
      const deviation = Math.sqrt(this.pressures.reduce((sum, p) => sum + (p - mean) ** 2, 0) / n);
      pressureZ = deviation > 1e-9 ? (pressure - mean) / deviation : 0.0;
    }
    if (bidTotal + askTotal > 0) this.cumulativeDelta += (bidTotal - askTotal) / (bidTotal + askTotal);
    if (bestBid !== null) {
      if (this.lastBestBid !== null && bestBid > this.lastBestBid + TICK) this.ticks.push(1);
      else if (this.lastBestBid !== null && bestBid < this.lastBestBid - TICK) this.ticks.push(-1);
      if (this.ticks.length > HISTORY) this.ticks.shift();
      this.lastBestBid = bestBid;
    }
    return {
      pressure,
      pressure_z: pressureZ,
      cumulative_delta: this.cumulativeDelta,
      upticks: this.ticks.filter((t) => t === 1).length,
      downticks: this.ticks.filter((t) => t === -1).length,
    };
  }
}
