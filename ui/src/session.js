// The session: whether a stream is connected, when (by the page's clock) it
// started and ended, and the back end's clock in session ms, estimated from
// the times its last rewind answer or view named. Once the stream has ended
// the session's now stands still at its end (the page's estimate at the
// disconnect, then the now_ms of each answer and view). Owns no element.

import { isNumber } from './format.js';

let connected = false;
// The page's clock when the session (the connection) started; null when
// the page did not see it start; and when it ended, null while it runs
let sessionStartPage = null;
let sessionEndPage = null;
// From the latest answer or view: the oldest moment kept, the back end's
// now, and the page's clock when that came
let keptStartMs = 0;
let backEndNowMs = 0;
let backEndNowPage = 0;

export function isConnected() {
  return connected;
}

export function setConnected(isConnected) {
  connected = isConnected;
}

// A stream starts: a new session.
export function sessionStarted() {
  sessionStartPage = performance.now();
  sessionEndPage = null;
}

// A page that loads while a session runs: it began `agoMs` ago (the back
// end's now in session ms), unless the page saw it start.
export function sessionStartedAgo(agoMs) {
  if (sessionStartPage === null && sessionEndPage === null) sessionStartPage = performance.now() - agoMs;
}

// The stream ends: the session's now stands still from here. Called while
// the page still counts the stream as connected.
export function sessionEnded() {
  backEndNowMs = estimatedNow();
  backEndNowPage = performance.now();
  sessionEndPage = backEndNowPage;
}

export function sessionStartedAt() {
  return sessionStartPage;
}

export function sessionEndedAt() {
  return sessionEndPage;
}

// The back end's now in session ms, from its last answer and the page's
// clock since. Once the stream has ended the session's now stands still at
// its end, and so does this.
export function estimatedNow() {
  return connected ? backEndNowMs + (performance.now() - backEndNowPage) : backEndNowMs;
}

// The back end's now as its last answer or view named it.
export function lastNamedNow() {
  return backEndNowMs;
}

// The wall clock's ms at session moment `atMs`: from the page's own clock
// when it saw the session start, else from the back end's now.
export function wallClockOf(atMs) {
  if (sessionStartPage !== null) return Date.now() - performance.now() + sessionStartPage + atMs;
  return Date.now() - (estimatedNow() - atMs);
}

// The oldest moment kept, as the last answer or view named it.
export function oldestKept() {
  return keptStartMs;
}

// Takes the times an answer or a view names; ignored unless both are numbers.
export function takeBackEndTimes(startMs, nowMs) {
  if (!isNumber(startMs) || !isNumber(nowMs)) return;
  keptStartMs = startMs;
  backEndNowMs = nowMs;
  backEndNowPage = performance.now();
}
