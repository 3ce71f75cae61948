// The viewer's start: wires every panel's controls, listens to the back
// end's events and asks it, at load, for what the page shows before any
// event: the state (symbol, depth, connection, company, boxes), the display
// options, the view and the feeds' state. It reaches the back end only through the
// bridge; it keeps no market state beyond the last ladder drawn and the
// last trade price.
//
// Load: get_feed_state tells what the feed-health and LULD events said
// before the page listened; each part of its answer is applied only if no
// event that sets that part came after the question. The present (the
// book, the prints, the figures, the newest alert, the feeds) comes as an
// event in order with the rest (present.js).

import { onAlertRules } from './alert-rules.js';
import { onAlert, showAlertsSymbol, wireAlerts } from './alerts.js';
import { bridge } from './bridge.js';
import { renderCompanyInfo } from './company.js';
import { onConnectionStatus, showConnected, showStateSymbol, focusSymbolUnlessConnected, wireConnection } from './connection.js';
import { showDepth, wireDepth } from './depth-control.js';
import { applyFeedHealthState, feedHealthCount, onFeedHealth } from './feed-health.js';
import { onHeatmapColumns, wireHeatmap } from './heatmap.js';
import { wireKeySheet } from './key-sheet.js';
import { wireKeys } from './keys.js';
import { redrawBook, showRowsPerPrice } from './ladder.js';
import { wireLadderAlerts } from './ladder-alerts.js';
import { takeLargeSizeOption } from './large-sizes.js';
import {
  applyLuldFeedState, luldChangeCounts, onLuldConnectionStatus, onLuldUpdate, showLuldDistances,
  streamStatusCount, takeStateSymbol, uncheckLuldBox, wireLuld,
} from './luld.js';
import { askForPresent, onPresent } from './present.js';
import { askSameMomentAgain, isRewound, onDepthUpdate, onRewindView, wireRewind } from './rewind.js';
import { onSettingsChanged, wireSettings } from './settings.js';
import { showStatsVisible, wireStats } from './stats.js';
import { afterPrintsDrawn, renderTrade, renderTrades } from './time-and-sales.js';
import { wireTasFilter } from './tas-filter.js';
import { loadView, onViewChange, onViewEvent } from './view.js';
import { showHeading, wireViewControl } from './view-control.js';
import { showVolumeAtPrice } from './volume-at-price.js';
import { showAlwaysOnTop, wireWindowControls } from './window-controls.js';
import {
  ALERT_EVENT, ALERT_RULES_EVENT, COMPANY_INFO_EVENT, CONNECTION_STATUS_EVENT, DEPTH_UPDATE_EVENT, FEED_HEALTH_EVENT,
  HEATMAP_COLUMNS_EVENT, LULD_CONNECTION_STATUS_EVENT, LULD_UPDATE_EVENT, PRESENT_EVENT, REWIND_VIEW_EVENT,
  SETTINGS_CHANGED_EVENT, TRADE_UPDATE_EVENT, VIEW_EVENT,
} from 'tessival:events';

function wireControls() {
  wireConnection();
  wireKeys();
  wireDepth();
  wireStats();
  wireWindowControls();
  wireLuld();
  wireSettings();
  wireAlerts();
  wireLadderAlerts();
  wireRewind();
  wireTasFilter();
  wireKeySheet();
  wireViewControl();
  wireHeatmap();
  onViewChange(showLadderView);
  // The LULD distances follow every draw of prints
  afterPrintsDrawn(showLuldDistances);
}

// The ladder follows the view: rows and the volume column at once; a
// rewound ladder is asked for again when its grouping or volume column
// changed (the live one comes with the next update).
function showLadderView(view, changed) {
  if (changed.has('rows') || changed.has('volume_at_price')) {
    showRowsPerPrice(view.rows === 'per_price');
    showVolumeAtPrice(view.volume_at_price);
    redrawBook();
  }
  if ((changed.has('grouping') || changed.has('volume_at_price')) && isRewound()) askSameMomentAgain();
}

// A new stream may change the symbol whose alert rules the dialog shows,
// and the one the heading names.
function onStreamStatus(p) {
  onConnectionStatus(p);
  showAlertsSymbol();
  showHeading();
}

function subscribe() {
  bridge.listen(DEPTH_UPDATE_EVENT, onDepthUpdate);
  bridge.listen(CONNECTION_STATUS_EVENT, onStreamStatus);
  bridge.listen(COMPANY_INFO_EVENT, renderCompanyInfo);
  // Prints come in deliveries of many; a bridge without them sends one at a time.
  if (typeof bridge.listenBatch === 'function') bridge.listenBatch(TRADE_UPDATE_EVENT, renderTrades);
  else bridge.listen(TRADE_UPDATE_EVENT, renderTrade);
  bridge.listen(LULD_CONNECTION_STATUS_EVENT, onLuldConnectionStatus);
  bridge.listen(LULD_UPDATE_EVENT, onLuldUpdate);
  bridge.listen(FEED_HEALTH_EVENT, onFeedHealth);
  bridge.listen(REWIND_VIEW_EVENT, onRewindView);
  bridge.listen(ALERT_EVENT, onAlert);
  bridge.listen(ALERT_RULES_EVENT, onAlertRules);
  bridge.listen(PRESENT_EVENT, onPresent);
  bridge.listen(VIEW_EVENT, onViewEvent);
  bridge.listen(SETTINGS_CHANGED_EVENT, onSettingsChanged);
  bridge.listen(HEATMAP_COLUMNS_EVENT, onHeatmapColumns);
}

// The trader's own large-size threshold, if the command line gave one. A
// ladder drawn before the answer is marked again with it.
async function loadDisplayOptions() {
  let traderThreshold = false;
  try {
    const options = await bridge.invoke('get_display_options', {});
    traderThreshold = takeLargeSizeOption(options?.large_size);
  } catch (error) {
    console.error('get_display_options failed:', error);
  }
  if (traderThreshold) redrawBook();
}

// What the back end knows of the feeds now: the feed-health badge, the
// LULD box, the LULD dot and band, each part unless an event that sets it
// came after the question (the answer may be older).
async function loadFeedState() {
  const healthAsked = feedHealthCount();
  const luldAsked = luldChangeCounts();
  let feed;
  try {
    feed = await bridge.invoke('get_feed_state', {});
  } catch (error) {
    console.error('get_feed_state failed:', error);
    return;
  }
  if (feed === null || typeof feed !== 'object') return;
  applyFeedHealthState(feed.feed_health, healthAsked);
  applyLuldFeedState(feed, luldAsked);
}

async function init() {
  subscribe();
  uncheckLuldBox();
  askForPresent();
  try {
    const stateAnswer = bridge.invoke('get_state', {});
    const connectionsAsked = streamStatusCount();
    loadDisplayOptions();
    loadFeedState();
    loadView();
    const state = await stateAnswer;
    takeStateSymbol(state.symbol, connectionsAsked);
    showStateSymbol(state.symbol);
    showDepth(state.depth);
    if (state.connected === true) showConnected(true, state.symbol);
    if (state.company_info) renderCompanyInfo(state.company_info);
    showStatsVisible(state.stats_visible === true);
    showAlwaysOnTop(state.always_on_top === true);
    showHeading();
  } catch (error) {
    console.error('init failed:', error);
  }
  focusSymbolUnlessConnected();
}

export function start() {
  wireControls();
  init();
}
