// The alert rules as the back end holds them (every symbol's), the trader's
// sound choice, the problem the back end had with the alerts file, and the
// last MAX_ALERTS_KEPT alerts, newest first. Owns no element: the dialog
// and the ladder's Alt+click read and change them through here.
//
// The page learns them from get_alert_rules (asked for when first needed
// and at every opening of the dialog), from the answers to its changes and
// from `alert-rules` events. An answer to get_alert_rules is dropped when
// any of these came after the question (it is older than that one), an
// answer to a change when an event came after it was sent.
//
// Changes go out as set_alert_rules with the whole list, one at a time in
// the order made, each built from the rules the back end held when it goes
// (so a change never undoes the one before it) and sent with that list as
// `base`: the back end saves only what differs from it, so the rules another
// window added meanwhile stay. Its answer or the event that follows it
// brings the new list, other windows' rules included.
//
// Alerts: an `alert` event adds one in front. An answer's list replaces the
// ones held, and the alerts that came since the question are added back
// unless the answer has them. An alert is known by its rule, time, count and
// text: a rule is told at most once in 10 s, so two alerts alike in all of
// these are one.

import { bridge } from './bridge.js';
import { MAX_ALERTS_KEPT } from 'tessival:shared-limits';

// The back end's rules, sound choice and problem; null before the page
// has them
let held = null;
// The alerts, newest first
let alerts = [];
// States taken, `alert-rules` events taken and `alert` events seen so far,
// and the alerts of the last MAX_ALERTS_KEPT of those events, oldest first
let statesTaken = 0;
let rulesEvents = 0;
let alertEvents = 0;
const recentAlertEvents = [];
// The question for the rules in flight, and the last change in line
let loading = null;
let changesInLine = Promise.resolve();
// Called whenever what is held changes (the dialog redraws)
let heldChanged = () => {};

export function afterAlertRulesChanged(callback) {
  heldChanged = callback;
}

// The rules, sound and problem the back end holds, null before the page
// has them; and the alerts, newest first.
export function heldAlertRules() {
  return held;
}

export function keptAlerts() {
  return alerts;
}

function isState(payload) {
  return payload !== null && typeof payload === 'object' && Array.isArray(payload.rules);
}

function sameAlert(a, b) {
  return a.rule_id === b.rule_id && a.time === b.time && a.count === b.count && a.text === b.text;
}

function keepAlert(alert) {
  if (alert === null || typeof alert !== 'object' || alerts.some((kept) => sameAlert(kept, alert))) return;
  alerts.unshift(alert);
  if (alerts.length > MAX_ALERTS_KEPT) alerts.length = MAX_ALERTS_KEPT;
}

// Takes a whole state from the back end; `alertsAsked` is how many alert
// events had come when it was asked for (all of them, for an event).
function takeState(state, alertsAsked) {
  statesTaken++;
  held = {
    rules: state.rules,
    sound: state.sound === true,
    problem: typeof state.problem === 'string' && state.problem !== '' ? state.problem : null,
  };
  if (Array.isArray(state.alerts)) {
    alerts = [];
    for (const alert of state.alerts.slice(-MAX_ALERTS_KEPT)) keepAlert(alert);
    const since = alertEvents - alertsAsked;
    if (since > 0) for (const alert of recentAlertEvents.slice(-since)) keepAlert(alert);
  }
  heldChanged();
}

function marks() {
  return { statesTaken, rulesEvents, alertEvents };
}

export function onAlertRules(payload) {
  if (!isState(payload)) return;
  rulesEvents++;
  takeState(payload, alertEvents);
}

export function onAlertKept(alert) {
  alertEvents++;
  recentAlertEvents.push(alert);
  if (recentAlertEvents.length > MAX_ALERTS_KEPT) recentAlertEvents.shift();
  keepAlert(alert);
  heldChanged();
}

// Asks the back end for its rules anew; resolves once the answer is taken,
// rejects with the command's error.
export function loadAlertRules() {
  if (loading !== null) return loading;
  const asked = marks();
  loading = bridge.invoke('get_alert_rules', {}).then((answer) => {
    if (!isState(answer)) throw new Error('get_alert_rules answered without rules');
    if (statesTaken === asked.statesTaken) takeState(answer, asked.alertEvents);
  }).finally(() => {
    loading = null;
  });
  return loading;
}

async function heldOrLoaded() {
  if (held === null) await loadAlertRules();
  return held;
}

// Sends the whole list `edit` makes of the back end's rules (and the sound
// choice, when given) once the changes before it have gone. Resolves once
// the back end took it; rejects with the command's error text as an Error.
export function changeAlertRules(edit, sound) {
  const change = changesInLine.then(async () => {
    const now = await heldOrLoaded();
    const args = { rules: edit(now.rules) };
    if (sound !== undefined) args.sound = sound;
    args.base = now.rules;
    const asked = marks();
    const answer = await bridge.invoke('set_alert_rules', args);
    if (rulesEvents !== asked.rulesEvents) return;
    // The answer is the new state; a bare success means what was sent
    if (isState(answer)) takeState(answer, asked.alertEvents);
    else takeState({ rules: args.rules, sound: args.sound ?? now.sound, problem: now.problem }, asked.alertEvents);
  });
  changesInLine = change.catch(() => {});
  return change;
}

// A new rule id, unique among `rules`.
export function newRuleId(rules) {
  for (;;) {
    const id = 'a' + Date.now().toString(36) + Math.random().toString(36).slice(2, 8);
    if (!rules.some((rule) => rule?.id === id)) return id;
  }
}
