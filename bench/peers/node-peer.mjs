#!/usr/bin/env node
// A Node.js client doing the back end's ingest work, as a yardstick: it
// subscribes to a flooding tessival-relay-sim as the viewer does, decodes
// every text frame with JSON.parse, applies each depth change to its book
// (book.mjs), and every 100 ms, when the book changed, builds the depth-50
// ladder with the order-flow figures and serialises it as the "depth-update"
// payload would be. Trades become "trade-update" payload texts, volume and
// contract details are kept, "Ping" gets its pong. At the flood's closing
// {"type":"flood_done"} it prints the depth records applied per second.
//
//   node bench/peers/node-peer.mjs --port PORT [--symbol FLOOD] [--depth 50] [--json]
//
// JSON.parse gives one number type, so an integer field written as 200.0
// passes here where the back end drops the frame; the flood writes none.
import { createRequire } from 'node:module';
import { parseArgs } from 'node:util';
import WebSocket from 'ws';
import { aggregate, Book, DELETE, INSERT, Metrics } from './book.mjs';

const { values: options } = parseArgs({
  options: {
    host: { type: 'string', default: '127.0.0.1' },
    port: { type: 'string', default: '30083' },
    path: { type: 'string', default: '/api/ws/l2' },
    symbol: { type: 'string', default: 'FLOOD' },
    depth: { type: 'string', default: '50' },
    json: { type: 'boolean', default: false },
  },
});
const depth = Number(options.depth);
const wsVersion = createRequire(import.meta.url)('ws/package.json').version;

const isInteger = (v) => Number.isInteger(v) && v >= -(2 ** 63) && v < 2 ** 63;
const isNumber = (v) => typeof v === 'number';
const isString = (v) => typeof v === 'string';
// ToInt32: the low 32 bits as a signed integer.
const low32 = (v) => v | 0;
const operationOf = (v) => {
  const low = low32(v);
  return low === INSERT || low === DELETE ? low : 1;
};

const book = new Book();
const metrics = new Metrics();
const state = { totalVolume: 0, vwap: 0, company: null, trades: 0, tradeBytes: 0, events: 0, eventBytes: 0 };
let dirty = false;
let firstApplied = null;
let cpuAtFirst = null;
let floodEnded = false;

function applyUpdate(update) {
  if (firstApplied === null) {
    firstApplied = process.hrtime.bigint();
    cpuAtFirst = process.cpuUsage();
  }
  book.apply(update);
  dirty = true;
}

function handleDepth(m) {
  if (!isInteger(m.position) || !isInteger(m.operation) || !isString(m.side) || !isNumber(m.price) ||
      !isInteger(m.size)) return;
  applyUpdate({
    position: low32(m.position), operation: operationOf(m.operation), bid: m.side === 'bid',
    price: m.price, size: m.size, exchange: isString(m.exchange) ? m.exchange : '',
  });
}

function handleSnapshot(m) {
  for (const [name, bidArray] of [['bids', true], ['asks', false]]) {
    const levels = m[name];
    if (!Array.isArray(levels)) continue;
    for (const level of levels) {
      const object = level !== null && typeof level === 'object' && !Array.isArray(level) ? level : {};
      applyUpdate({
        position: isInteger(object.position) ? low32(object.position) : 0,
        operation: INSERT,
        bid: isString(object.side) ? object.side === 'bid' : bidArray,
        price: isNumber(object.price) ? object.price : 0,
        size: isInteger(object.size) ? object.size : 0,
        exchange: isString(object.exchange) ? object.exchange : '',
      });
    }
  }
}

function handleTrade(m) {
  if (!isString(m.time) || !isNumber(m.price) || !isInteger(m.size)) return;
  const text = JSON.stringify({ time: m.time, price: m.price, size: m.size, exchange: isString(m.exchange) ? m.exchange : '' });
  state.trades += 1;
  state.tradeBytes += text.length;
}

function handleVolume(m) {
  if (!isNumber(m.total_volume) || !isNumber(m.vwap)) return;
  if (m.total_volume > 0) state.totalVolume = m.total_volume;
  if (m.vwap > 0) state.vwap = m.vwap;
}

function handleContract(m) {
  if (!isString(m.long_name) || !isString(m.industry) || !isString(m.category)) return;
  state.company = { long_name: m.long_name, industry: m.industry, category: m.category };
}

// One "depth-update" payload, built and serialised as the back end does at each tick.
function emitLadder() {
  const bids = aggregate(book.bids, depth, true);
  const asks = aggregate(book.asks, depth, false);
  const bestBid = book.bestBid();
  const bestAsk = book.bestAsk();
  const figures = metrics.update(bids, asks, bestBid);
  const text = JSON.stringify({
    bids, asks, spread: bestBid !== null && bestAsk !== null ? bestAsk - bestBid : null,
    best_bid: bestBid, best_ask: bestAsk, update_count: book.updateCount, ...figures,
    total_volume: state.totalVolume, vwap: state.vwap,
  });
  state.events += 1;
  state.eventBytes += text.length;
  return text;
}

function report(floodCount) {
  const seconds = Number(process.hrtime.bigint() - (firstApplied ?? process.hrtime.bigint())) / 1e9;
  const cpu = process.cpuUsage(cpuAtFirst ?? undefined);
  const cpuSeconds = (cpu.user + cpu.system) / 1e6;
  const lastLadder = JSON.parse(emitLadder());
  const result = {
    client: 'node', parser: 'JSON.parse', ws: `ws ${wsVersion}`, applied: book.updateCount, flood_depth_frames: floodCount,
    seconds, rate: seconds > 0 ? book.updateCount / seconds : 0, cpu_seconds: cpuSeconds, depth_update_events: state.events, trades: state.trades,
    last_depth_update: { bids: lastLadder.bids, asks: lastLadder.asks, update_count: lastLadder.update_count },
  };
  if (options.json) {
    console.log(JSON.stringify(result));
  } else {
    console.log(`node peer (ws ${wsVersion} + JSON.parse): applied ${result.applied} depth records in ${seconds.toFixed(3)} s: ` +
      `${result.rate.toFixed(0)} msg/s (${state.events} depth-update payloads, ${state.trades} trades)`);
  }
}

const socket = new WebSocket(`ws://${options.host}:${options.port}${options.path}`, { perMessageDeflate: false });
const ticker = setInterval(() => {
  if (!dirty) return;
  emitLadder();
  dirty = false;
}, 100);

socket.on('open', () => socket.send(JSON.stringify({ action: 'subscribe', symbol: options.symbol })));
socket.on('message', (data, isBinary) => {
  if (isBinary) return;
  let message;
  try {
    message = JSON.parse(data.toString('utf8'));
  } catch {
    return;
  }
  if (message === null || typeof message !== 'object' || Array.isArray(message)) return;
  switch (message.type) {
    case 'depth': handleDepth(message); break;
    case 'trade': handleTrade(message); break;
    case 'rt_volume': handleVolume(message); break;
    case 'snapshot': handleSnapshot(message); break;
    case 'contract_info': handleContract(message); break;
    case 'Ping': socket.send('{"action":"pong"}'); break;
    case 'flood_done':
      floodEnded = true;
      report(message.depth_frames);
      clearInterval(ticker);
      socket.close();
      break;
    default: break;
  }
});
socket.on('error', (error) => {
  console.error(`node peer: ${error.message}`);
  process.exitCode = 1;
  clearInterval(ticker);
});
socket.on('close', () => {
  clearInterval(ticker);
  if (!floodEnded) {
    console.error("node peer: the connection ended before the flood's end");
    process.exitCode = 1;
  }
});
