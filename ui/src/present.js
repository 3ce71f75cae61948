// The present: what the back end holds of the stream, asked for once when
// the page loads (its first load, a reload, a new web process) and drawn
// before any newer event. It comes as the "present" event, in order with
// every other: the events before it are all in it, the ones after it are
// newer. So it replaces what the page shows of the stream: the ladder with
// top of book, footer and statistics, Time & Sales (its newest rows marked
// and coloured against the prints before them, as a page that saw them live
// did), the newest alert for what is left of its time on the alert line,
// the feed-health badge, the LULD box, dot and band, and the kept span the
// rewind strip reaches back over.
//
// A page that loads in place of one whose web process ended says so on the
// feed-health badge for a few seconds ("Display restarted").

import { showOnAlertLine, alertText, ALERT_LINE_SHOWN_MS } from './alert-line.js';
import { bridge } from './bridge.js';
import { applyFeedHealthState, feedHealthCount, showDisplayRestarted } from './feed-health.js';
import { isNumber } from './format.js';
import { applyLuldFeedState, luldChangeCounts } from './luld.js';
import { onDepthUpdate } from './rewind.js';
import { sessionStartedAgo, takeBackEndTimes } from './session.js';
import { showPresentTrades } from './time-and-sales.js';

// The start URI's fragment when the shell loaded this page in place of one that ended
const RESTARTED_FRAGMENT = '#display-restarted';

function isObject(value) {
  return value !== null && typeof value === 'object';
}

export function onPresent(p) {
  if (!isObject(p)) return;
  if (isObject(p.depth)) onDepthUpdate(p.depth);
  showPresentTrades(Array.isArray(p.trades) ? p.trades.filter(isObject) : []);
  if (isObject(p.alert) && isNumber(p.alert_age_ms) && p.alert_age_ms < ALERT_LINE_SHOWN_MS) {
    showOnAlertLine(alertText(p.alert), 'alert', ALERT_LINE_SHOWN_MS - p.alert_age_ms);
  }
  if (isObject(p.feed)) {
    applyFeedHealthState(p.feed.feed_health, feedHealthCount());
    applyLuldFeedState(p.feed, luldChangeCounts());
  }
  if (isNumber(p.now_ms) && p.now_ms > 0) {
    takeBackEndTimes(p.start_ms, p.now_ms);
    sessionStartedAgo(p.now_ms);
  }
}

// Asks once; the answer is the event.
export function askForPresent() {
  if (location.hash === RESTARTED_FRAGMENT) showDisplayRestarted();
  bridge.invoke('get_present', {}).catch((error) => console.error('get_present failed:', error));
}
