// Rewind: the strip under the ladder (#rewind-strip), the badge
// (#rewind-badge), the Live and Save buttons, the note, the rewind keys,
// and which depth payload the ladder shows: the live one or a rewound
// view's.
//
// The back end keeps the whole session (up to REWIND_KEPT_MS) and answers a
// "rewind" command with a "rewind-view" event: the depth payload and the
// prints of that moment, drawn the way live ones are (dimmed, like the live
// ladder while reconnecting, when the feed was down then). While rewound
// the live stream goes on underneath (prints into the hidden live Time &
// Sales, the latest depth-update kept) and is shown again on the way back.
// Nothing of it runs while live but the trader's own input: the strip's
// scale is brought up to date when the trader takes hold of it, not by a
// timer. After a disconnect the session's now stands still at its end, so
// steps and the strip count back from there. The strip's scale, its axis
// and its marks are rewind-strip.js's.

import { drawDepth } from './book.js';
import { bridge } from './bridge.js';
import { byId, setFlag, setText } from './dom.js';
import { showViewFeed } from './feed-health.js';
import { errorText, isNumber } from './format.js';
import {
  layOutStrip, resetStripScale, STRIP_STEP_MS, takeStripMarks, zoomStripAt,
} from './rewind-strip.js';
import {
  estimatedNow, lastNamedNow, oldestKept, sessionEndedAt, sessionStartedAt, takeBackEndTimes, wallClockOf,
} from './session.js';
import { clearVolume } from './stats.js';
import { showLiveTrades, showViewTrades } from './time-and-sales.js';

// How much of the session the back end keeps at most, and the steps of
// Alt+Left / Alt+Right (with Shift the larger) and Alt+PageUp / PageDown
const REWIND_KEPT_MS = 24 * 60 * 60 * 1000;
const REWIND_STEP_MS = 1000;
const REWIND_BIG_STEP_MS = 10000;
const REWIND_PAGE_STEP_MS = 60 * 1000;

const bookSide = byId('book-side');
const rewindStrip = byId('rewind-strip');
const rewindBadge = byId('rewind-badge');
const rewindBadgeTime = rewindBadge.querySelector('.rewind-badge-time');
const rewindBadgeSep = rewindBadge.querySelector('.rewind-badge-sep');
const rewindBadgeFeed = rewindBadge.querySelector('.rewind-badge-feed');
const rewindLive = byId('rewind-live');
const rewindSave = byId('rewind-save');
const rewindNote = byId('rewind-note');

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
// The moment the latest answer names (null before one)
let rewindAt = null;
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
// The strip's newest value, sent at the next animation frame
let stripValue = 0;
let stripFrame = 0;

// Told whenever the moment shown changes (rewound to another, or live again)
const momentWatchers = [];

export function isRewound() {
  return rewound;
}

// The moment the window shows while rewound (the view drawn, else the one
// asked for), null while live.
export function rewoundMoment() {
  if (!rewound) return null;
  if (rewindShownAt !== null) return rewindShownAt;
  if (rewindAt !== null) return rewindAt;
  return isNumber(rewindWanted?.at_ms) ? rewindWanted.at_ms : null;
}

export function onRewindMoment(callback) {
  momentWatchers.push(callback);
}

function tellMomentWatchers() {
  for (const watcher of momentWatchers) watcher();
}

// Rewinds the window to session moment `atMs` (a click on the heatmap).
export function rewindTo(atMs) {
  requestRewind({ at_ms: atMs }, false);
  tellMomentWatchers();
}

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

// The ladder is dimmed when the view drawn says the feed was down (the
// badge then says so too, on a second line); live, the feed's health
// decides.
function showMomentFeed() {
  const viewShown = rewindShownAt !== null;
  const feedDown = viewShown && rewindFeedDown;
  showViewFeed(viewShown ? feedDown : null);
  setFlag(rewindBadge, 'feed-down', feedDown);
  setText(rewindBadgeSep, feedDown ? ' \u00b7 ' : '');
  setText(rewindBadgeFeed, feedDown ? 'feed down' : '');
}

// A new session: the strip starts over, unzoomed and unmarked.
export function restartStrip() {
  resetStripScale();
  layOutStrip(0, 0, wallClockOf);
}

// Rewound, the strip spans the session up to the back end's now (the
// stretch of it zoomed to, moved to take in `focusMs`).
function layOutRewoundStrip(focusMs = null) {
  const now = estimatedNow();
  layOutStrip(now, now, wallClockOf, focusMs);
}

// The strip at session moment `atMs`, short of its live end.
function showStripAt(atMs) {
  layOutRewoundStrip(atMs);
  rewindStrip.value = String(Math.min(-STRIP_STEP_MS, atMs - estimatedNow()));
}

// Brings the strip's scale up to date when the trader takes hold of it:
// live, it spans the session from its start (the page's own estimate,
// the longest session kept when the page did not see the start); rewound,
// from the start to the back end's now. `moveThumb` also puts the thumb
// back on the moment shown, before a press places it.
function refreshStrip(moveThumb) {
  if (!rewound) {
    const start = sessionStartedAt();
    const end = sessionEndedAt() ?? performance.now();
    const span = start === null ? REWIND_KEPT_MS : Math.min(REWIND_KEPT_MS, end - start);
    layOutStrip(span, span, wallClockOf);
  } else if (rewindAt !== null) {
    if (moveThumb) showStripAt(rewindShownAt ?? rewindAt);
    else layOutRewoundStrip();
  }
}

// The wheel over the strip zooms it around the pointer; the thumb stays
// on the moment shown (live: the live end).
function onStripWheel(event) {
  if (event.deltaY === 0) return;
  event.preventDefault();
  refreshStrip(false);
  zoomStripAt(event.clientX, event.deltaY < 0);
  if (rewound && rewindAt !== null) {
    rewindStrip.value = String(Math.min(-STRIP_STEP_MS, (rewindShownAt ?? rewindAt) - estimatedNow()));
  } else if (!rewound) {
    rewindStrip.value = '0';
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
  takeBackEndTimes(result.start_ms, result.now_ms);
  if (isNumber(result.start_ms)) takeStripMarks(result.start_ms, result.outages);
  if (rewindQueued !== null) return;
  rewindWanted = { at_ms: at };
  showRewindBack(lastNamedNow() - at);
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
export function onRewindView(view) {
  if (!rewound || view === null || typeof view !== 'object' || !isNumber(view.at_ms)) return;
  if (view.at_ms !== rewindAt && !rewindInFlight && rewindQueued === null) return;
  takeBackEndTimes(view.start_ms, view.now_ms);
  rewindShownAt = view.at_ms;
  rewindFeedDown = view.feed_down === true;
  showMomentFeed();
  const depth = view.depth !== null && typeof view.depth === 'object' ? view.depth : null;
  clearVolume();
  drawDepth(depth);
  showViewTrades(Array.isArray(view.trades) ? view.trades : []);
  if (isNumber(view.now_ms)) showRewindBack(view.now_ms - view.at_ms);
  if (!rewindWantedFromStrip && rewindAt !== null) showStripAt(view.at_ms);
  tellMomentWatchers();
}

// Live, the update is drawn; rewound, it is kept for the way back.
export function onDepthUpdate(p) {
  liveDepth = p;
  if (rewound) liveDepthHeld = true;
  else drawDepth(p);
}

// Back to live: the latest live book (redrawn only when the ladder shows
// something else: a view, or an update that came meanwhile) and the live
// Time & Sales, which took every print meanwhile. `tellBackEnd` sends
// rewind_live.
export function leaveRewind(tellBackEnd) {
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
  showMomentFeed();
  liveDepthHeld = false;
  showLiveTrades();
  setFlag(bookSide, 'rewound', false);
  setText(rewindBadgeTime, '');
  rewindLive.disabled = true;
  rewindStrip.value = '0';
  if (tellBackEnd) bridge.invoke('rewind_live', {}).catch(() => {});
  tellMomentWatchers();
}

// Alt+Left: `step` ms further back, from live `step` before now, never
// before the oldest moment kept.
function stepBack(step) {
  if (!rewound) {
    requestRewind({ back_ms: step }, false);
  } else if (isNumber(rewindWanted.at_ms)) {
    const at = Math.max(oldestKept(), rewindWanted.at_ms - step);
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
export function askSameMomentAgain() {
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
    requestRewind({ at_ms: Math.max(oldestKept(), Math.round(estimatedNow() + stripValue)) }, true);
  } else {
    requestRewind({ back_ms: Math.round(-stripValue) }, true);
  }
}

// Handles the rewind keys; returns whether the key was one.
export function onRewindKey(event) {
  if (event.key === 'Escape') {
    if (!rewound) return false;
    leaveRewind(true);
    return true;
  }
  if (!event.altKey || event.ctrlKey || event.metaKey) return false;
  const back = event.key === 'ArrowLeft' || event.key === 'PageUp';
  if (!back && event.key !== 'ArrowRight' && event.key !== 'PageDown') return false;
  event.preventDefault();
  let step = event.shiftKey ? REWIND_BIG_STEP_MS : REWIND_STEP_MS;
  if (event.key.startsWith('Page')) step = REWIND_PAGE_STEP_MS;
  if (back) stepBack(step);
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

export function wireRewind() {
  rewindStrip.addEventListener('input', onStripInput);
  rewindStrip.addEventListener('pointerdown', () => refreshStrip(true));
  rewindStrip.addEventListener('focus', () => refreshStrip(false));
  rewindStrip.addEventListener('wheel', onStripWheel, { passive: false });
  rewindLive.addEventListener('click', () => leaveRewind(true));
  rewindSave.addEventListener('click', saveRecording);
}
