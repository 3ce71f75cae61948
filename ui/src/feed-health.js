// The feed-health badge (#feed-health) and the dimmed ladder (the body's
// `feed-reconnecting`). The badge shows the state the back end reports and,
// once it is known, the book's age; the ladder is dimmed while the moment
// it shows had no feed: live while the feed reconnects, rewound when the
// view drawn says the feed was down then.

import { byId, setFlag, setText } from './dom.js';

// What the feed-health badge says in each state the back end reports
const FEED_HEALTH_TEXTS = new Map([
  ['off', ''],
  ['connecting', 'Connecting'],
  ['live', 'Live'],
  ['silent', 'Silent'],
  ['reconnecting', 'Reconnecting'],
]);

const feedHealth = byId('feed-health');
const feedHealthState = feedHealth.querySelector('.feed-health-state');
const feedHealthSep = feedHealth.querySelector('.feed-health-sep');
const feedHealthAge = feedHealth.querySelector('.feed-health-age');

// feed-health events counted as they come, so that an answer asked for
// before one of them leaves the badge alone
let feedHealthEvents = 0;
// The live feed is reconnecting (the badge's state)
let liveFeedReconnecting = false;
// Whether the feed was down at the moment of the rewound view shown; null
// while the ladder is live
let viewFeedDown = null;

function showFeedDimmed() {
  setFlag(document.body, 'feed-reconnecting', viewFeedDown !== null ? viewFeedDown : liveFeedReconnecting);
}

// The ladder shows a rewound view whose feed was down or not (`feedDown`),
// or, with null, the live stream.
export function showViewFeed(feedDown) {
  viewFeedDown = feedDown;
  showFeedDimmed();
}

// How long the badge says the display restarted before it shows the feed again
const DISPLAY_RESTARTED_MS = 4000;
const DISPLAY_RESTARTED_TEXT = 'Display restarted';
// The state last shown, for when that note goes
let shownHealth = null;
let displayRestartedTimer = null;

// A state the page does not know leaves the badge as it was. The book's
// age is shown only when it is a whole number of seconds, and never while
// the feed is off (the badge is blank then).
function showFeedHealth(p) {
  const state = p?.state;
  if (!FEED_HEALTH_TEXTS.has(state)) return;
  shownHealth = p;
  if (displayRestartedTimer !== null) return;
  const age = p.book_age_s;
  const ageText = state !== 'off' && Number.isSafeInteger(age) && age >= 0 ? 'book ' + age + ' s old' : '';
  feedHealth.dataset.state = state;
  setText(feedHealthState, FEED_HEALTH_TEXTS.get(state));
  setText(feedHealthSep, ageText === '' ? '' : ' \u00b7 ');
  setText(feedHealthAge, ageText);
  liveFeedReconnecting = state === 'reconnecting';
  showFeedDimmed();
}

// The page replaces one whose web process ended: the badge says so for a
// few seconds, then shows the feed's state again.
export function showDisplayRestarted() {
  clearTimeout(displayRestartedTimer);
  displayRestartedTimer = setTimeout(() => {
    displayRestartedTimer = null;
    feedHealth.dataset.note = '';
    if (shownHealth !== null) showFeedHealth(shownHealth);
    else setText(feedHealthState, '');
  }, DISPLAY_RESTARTED_MS);
  feedHealth.dataset.note = 'display-restarted';
  setText(feedHealthState, DISPLAY_RESTARTED_TEXT);
  setText(feedHealthSep, '');
  setText(feedHealthAge, '');
}

export function onFeedHealth(p) {
  feedHealthEvents++;
  showFeedHealth(p);
}

// How many feed-health events came so far, to hand back with the
// get_feed_state answer asked for now.
export function feedHealthCount() {
  return feedHealthEvents;
}

// The feed-health part of a get_feed_state answer, unless a feed-health
// event came since the question (`asked` is feedHealthCount() then).
export function applyFeedHealthState(p, asked) {
  if (feedHealthEvents === asked) showFeedHealth(p);
}
