// The connection: the symbol box (#symbol-input), the Connect button
// (#connect-btn), the status dot and text, and where streams start and
// end.
//
// The back end sends every event of a stream before the next stream's
// "connection-status", so that event is where the page starts the new
// stream clean (Time & Sales, last price, listed sizes, statistics),
// whoever started it; it also starts a new session, leaving a rewound view
// of the last one. Every "connection-status" takes the LULD band away
// until one of the new stream's symbol comes.

import { bridge } from './bridge.js';
import { currentDepth } from './depth-control.js';
import { byId } from './dom.js';
import { errorText } from './format.js';
import { showLuldConnected, showLuldDistances, takeStreamStatus } from './luld.js';
import { leaveRewind, restartStrip } from './rewind.js';
import { isConnected, sessionEnded, sessionStarted, setConnected } from './session.js';
import { resetStats } from './stats.js';
import { startCleanTrades } from './time-and-sales.js';
import { closeWindow } from './window-controls.js';

const symbolInput = byId('symbol-input');
const connectBtn = byId('connect-btn');
const statusDot = byId('status-dot');
const statusText = byId('status-text');

// The connected stream's symbol, null while none is connected
let streamSymbol = null;

export function showConnected(isConnected, symbol) {
  setConnected(isConnected);
  streamSymbol = isConnected && symbol ? String(symbol) : null;
  statusDot.className = isConnected ? 'connected' : 'disconnected';
  statusText.textContent = isConnected ? (symbol ? String(symbol) : 'Connected') : 'Disconnected';
  connectBtn.textContent = isConnected ? 'Disconnect' : 'Connect';
  connectBtn.className = isConnected ? 'connected' : '';
}

// The symbol the back end holds, in the symbol box.
export function showStateSymbol(symbol) {
  if (symbol) symbolInput.value = String(symbol);
}

export function focusSymbolUnlessConnected() {
  if (!isConnected()) symbolInput.focus();
}

// The symbol the page shows: the connected stream's, else the one in the
// symbol box (trimmed, upper case, as Connect takes it); null for none.
export function currentSymbol() {
  const symbol = (streamSymbol ?? symbolInput.value).trim().toUpperCase();
  return symbol === '' ? null : symbol;
}

export function symbolHasFocus() {
  return document.activeElement === symbolInput;
}

// A new stream starts with an empty Time & Sales and fresh statistics:
// no last trade price, no listed print sizes.
function startCleanStream() {
  startCleanTrades();
  showLuldDistances();
  resetStats();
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
    await bridge.invoke('connect', { symbol, depth: currentDepth() });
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

// Connected is a new stream and a new session: the page leaves a rewound
// view of the last one (the back end has left it already), the strip
// starts over, and Time & Sales drops what the old stream sent (all of
// it comes before this event). Any status ends the old stream's LULD
// band: none is shown, and the dot is grey, until the new one's come.
export function onConnectionStatus(p) {
  takeStreamStatus(p);
  if (isConnected() && p.connected !== true) sessionEnded();
  showConnected(p.connected === true, p.symbol);
  connectBtn.disabled = false;
  showLuldConnected(false);
  if (p.connected === true) {
    sessionStarted();
    leaveRewind(false);
    restartStrip();
    startCleanStream();
  }
}

function onSymbolKeyDown(event) {
  if (event.ctrlKey && event.key === 'w') {
    event.preventDefault();
    closeWindow();
  } else if (event.key === 'Enter') {
    handleConnect();
  }
}

export function wireConnection() {
  connectBtn.addEventListener('click', () => (isConnected() ? handleDisconnect() : handleConnect()));
  symbolInput.addEventListener('keydown', onSymbolKeyDown);
}
