// The Alerts dialog (#alerts-overlay, #alerts-dialog): the rules of the
// symbol the page shows, each in words with its enable box and Edit and
// Remove buttons; the form that adds a rule or edits one; the back end's
// problem with the alerts file (#alerts-problem); the Sound box; and the
// last alerts, newest first. Opened by the bell (#alerts-button) or
// Ctrl+B; Esc, Close or a click beside it closes it; Tab stays inside it
// while it is open and the focus goes back where it was on closing.
//
// Every change goes to the back end as the whole list of rules, every
// symbol's, through alert-rules.js; a refusal is shown under the form with
// the command's error text, and the form keeps what the trader typed. The
// rules are drawn again from what the back end holds after each change, so
// the boxes show what it took; the focus stays on the same control of the
// same rule across a redraw.
//
// Costs: nothing is drawn while the dialog is closed; open, a change of the
// rules or an alert redraws its lists (at most MAX_ALERTS_KEPT alerts).

import { alertText, showAlert } from './alert-line.js';
import {
  afterAlertRulesChanged, changeAlertRules, heldAlertRules, keptAlerts, loadAlertRules, newRuleId, onAlertKept,
} from './alert-rules.js';
import { currentSymbol } from './connection.js';
import { byId, setText } from './dom.js';
import { errorText, fmtPrice, isNumber } from './format.js';

// [kind, its name in the select, its members in the form]
const KINDS = [
  ['price', 'Price', ['level', 'direction']],
  ['print', 'Print', ['min_size']],
  ['resting_size', 'Resting size', ['min_size', 'within_levels']],
  ['size_pulled', 'Size pulled', ['min_size', 'within_levels', 'report']],
  ['luld', 'LULD band', ['within_percent']],
  ['feed', 'Feed', ['silent_seconds']],
];
const KIND_MEMBERS = new Map(KINDS.map(([kind, , members]) => [kind, members]));

// The form's field of each member, what it holds on a fresh form, and
// what an empty one means where that is not obvious (kind: hint)
const FIELDS = {
  level: { input: byId('alerts-level'), fresh: '' },
  direction: { input: byId('alerts-direction'), fresh: 'at_or_above' },
  min_size: { input: byId('alerts-min-size'), fresh: '', emptyMeans: { print: 'large print' } },
  within_levels: { input: byId('alerts-within-levels'), fresh: '5' },
  report: { input: byId('alerts-report'), fresh: 'both' },
  within_percent: { input: byId('alerts-within-percent'), fresh: '1.0' },
  silent_seconds: { input: byId('alerts-silent-seconds'), fresh: '', emptyMeans: { feed: 'reconnecting' } },
};
const SELECT_MEMBERS = new Set(['direction', 'report']);

const alertsButton = byId('alerts-button');
const alertsOverlay = byId('alerts-overlay');
const alertsDialog = byId('alerts-dialog');
const alertsProblem = byId('alerts-problem');
const alertsSymbol = byId('alerts-symbol');
const alertsRules = byId('alerts-rules');
const alertsForm = byId('alerts-form');
const alertsFields = byId('alerts-fields');
const alertsFormTitle = byId('alerts-form-title');
const alertsKind = byId('alerts-kind');
const alertsOneShot = byId('alerts-one-shot');
const alertsSave = byId('alerts-save');
const alertsCancelEdit = byId('alerts-cancel-edit');
const alertsRefused = byId('alerts-refused');
const alertsHistory = byId('alerts-history');
const alertsSound = byId('alerts-sound');
const alertsClose = byId('alerts-close');

// The rule the form edits ({id, symbol, enabled}), null while it adds one
let editing = null;
// A save of the form is on its way
let formSaving = false;
// What had the focus before the dialog opened
let focusBefore = null;

for (const [kind, name] of KINDS) alertsKind.appendChild(new Option(name, kind));

export function alertsShown() {
  return !alertsOverlay.classList.contains('hidden');
}

// ---- Rules in words

const plural = (count, one, many) => count + ' ' + (count === 1 ? one : many);

const REPORTED = { pulled: 'pulled', traded: 'traded', both: 'pulled or traded' };

function describeKind(rule) {
  switch (rule.kind) {
    case 'price':
      return 'Price ' + (rule.direction === 'at_or_below' ? 'at or below ' : 'at or above ') +
        (isNumber(rule.level) ? fmtPrice(rule.level) : String(rule.level));
    case 'print':
      return rule.min_size == null ? 'Large print' : 'Print of ' + rule.min_size + ' or more';
    case 'resting_size':
      return 'Resting size of ' + rule.min_size + ' or more within ' + plural(rule.within_levels, 'level', 'levels');
    case 'size_pulled':
      return 'Size of ' + rule.min_size + ' or more ' + (REPORTED[rule.report] ?? String(rule.report)) +
        ' within ' + plural(rule.within_levels, 'level', 'levels');
    case 'luld':
      return 'Within ' + rule.within_percent + '% of a LULD band';
    case 'feed':
      return rule.silent_seconds == null ? 'Feed reconnecting' : 'Feed silent for ' + rule.silent_seconds + ' s';
    default:
      return 'Rule of kind ' + String(rule.kind);
  }
}

export function describeRule(rule) {
  return describeKind(rule) + (rule.one_shot === true ? ', once' : '');
}

// ---- Drawing

function isRule(rule) {
  return rule !== null && typeof rule === 'object';
}

function ruleItem(rule) {
  const words = describeRule(rule);
  const item = document.createElement('li');
  item.className = editing !== null && editing.id === rule.id ? 'alerts-rule alerts-rule-editing' : 'alerts-rule';
  item.dataset.ruleId = String(rule.id);
  const label = item.appendChild(document.createElement('label'));
  const enabled = label.appendChild(document.createElement('input'));
  enabled.type = 'checkbox';
  enabled.className = 'alerts-rule-enabled';
  enabled.checked = rule.enabled !== false;
  const text = label.appendChild(document.createElement('span'));
  text.textContent = words;
  text.title = words;
  for (const [action, text] of [['edit', 'Edit'], ['remove', 'Remove']]) {
    const button = item.appendChild(document.createElement('button'));
    button.type = 'button';
    button.className = 'alerts-rule-' + action;
    button.textContent = text;
    button.setAttribute('aria-label', text + ' rule: ' + words);
  }
  if (!KIND_MEMBERS.has(rule.kind)) item.querySelector('.alerts-rule-edit').disabled = true;
  return item;
}

// Where the focus is among the rules: the rule's id and the control's class
function focusInRules() {
  const focused = document.activeElement;
  const item = focused?.closest?.('.alerts-rule');
  if (!item || !alertsRules.contains(item)) return null;
  return { id: item.dataset.ruleId, control: focused.className, index: [...alertsRules.children].indexOf(item) };
}

function restoreFocus(place) {
  if (place === null) return;
  const items = [...alertsRules.children];
  const item = items.find((candidate) => candidate.dataset.ruleId === place.id) ??
    items[Math.min(place.index, items.length - 1)];
  const control = item?.getElementsByClassName(place.control)[0];
  (control ?? firstControl()).focus();
}

// Where the focus goes on opening, or when its rule has gone
function firstControl() {
  return alertsFields.disabled ? alertsClose : alertsKind;
}

function drawRules(symbol, rules) {
  const focus = focusInRules();
  const shown = symbol === null ? [] : rules.filter((rule) => isRule(rule) && rule.symbol === symbol);
  alertsRules.replaceChildren(...shown.map(ruleItem));
  restoreFocus(focus);
}

function drawAlerts() {
  alertsHistory.replaceChildren(...keptAlerts().map((alert) => {
    const item = document.createElement('li');
    item.textContent = alertText(alert);
    return item;
  }));
}

function drawDialog() {
  if (!alertsShown()) return;
  const held = heldAlertRules();
  const symbol = currentSymbol();
  setText(alertsSymbol, symbol === null
    ? 'No symbol: type one in the symbol box to set its alerts'
    : 'Rules for ' + symbol);
  alertsFields.disabled = symbol === null && editing === null;
  drawRules(symbol, held === null ? [] : held.rules);
  alertsProblem.hidden = held?.problem == null;
  setText(alertsProblem, held?.problem ?? '');
  alertsSound.checked = held?.sound === true;
  drawAlerts();
}

// An `alert` event: on the alert line, and first among the alerts kept.
export function onAlert(alert) {
  if (alert === null || typeof alert !== 'object') return;
  showAlert(alert);
  onAlertKept(alert);
}

// The symbol the page shows may have changed.
export function showAlertsSymbol() {
  drawDialog();
}

// ---- The form

function showKindFields() {
  const kind = alertsKind.value;
  const members = KIND_MEMBERS.get(kind) ?? [];
  for (const [member, field] of Object.entries(FIELDS)) {
    field.input.closest('.alerts-field').hidden = !members.includes(member);
    if (!SELECT_MEMBERS.has(member)) field.input.placeholder = field.emptyMeans?.[kind] ?? '';
  }
}

function setFormMode(rule) {
  editing = rule === null ? null : { id: rule.id, symbol: rule.symbol, enabled: rule.enabled !== false };
  setText(alertsFormTitle, rule === null ? 'Add a rule' : 'Edit rule');
  setText(alertsSave, rule === null ? 'Add' : 'Save');
  alertsCancelEdit.hidden = rule === null;
}

function freshForm() {
  setFormMode(null);
  alertsKind.value = KINDS[0][0];
  for (const field of Object.values(FIELDS)) field.input.value = field.fresh;
  alertsOneShot.checked = false;
  showKindFields();
  drawDialog();
}

function editRule(id) {
  const rule = heldAlertRules()?.rules.find((candidate) => isRule(candidate) && String(candidate.id) === id);
  if (!rule || !KIND_MEMBERS.has(rule.kind)) return;
  setFormMode(rule);
  alertsKind.value = rule.kind;
  for (const [member, field] of Object.entries(FIELDS)) {
    const value = rule[member];
    field.input.value = KIND_MEMBERS.get(rule.kind).includes(member) && value != null ? String(value) : field.fresh;
  }
  alertsOneShot.checked = rule.one_shot === true;
  showKindFields();
  setText(alertsRefused, '');
  drawDialog();
  alertsKind.focus();
}

// A number field's value for the back end: empty is null, a decimal number
// is that number, anything else goes as typed for the back end to refuse
// by name.
function fieldValue(text) {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  return /^[+-]?(\d+\.?\d*|\.\d+)$/.test(trimmed) ? Number(trimmed) : trimmed;
}

// The form's rule, without id, symbol and enabled.
function formRule() {
  const kind = alertsKind.value;
  const rule = { kind, one_shot: alertsOneShot.checked };
  for (const member of KIND_MEMBERS.get(kind)) {
    const input = FIELDS[member].input;
    rule[member] = SELECT_MEMBERS.has(member) ? input.value : fieldValue(input.value);
  }
  return rule;
}

// The whole list with the form's rule in: in place of the one edited (added
// at the end if it has gone meanwhile), or a new one for `symbol`.
function withFormRule(formed, edited, symbol) {
  return (rules) => {
    if (edited === null) {
      return [...rules, { id: newRuleId(rules), symbol, kind: formed.kind, enabled: true, ...formed }];
    }
    const rule = { id: edited.id, symbol: edited.symbol, kind: formed.kind, enabled: edited.enabled, ...formed };
    const at = rules.findIndex((candidate) => isRule(candidate) && candidate.id === edited.id);
    return at < 0 ? [...rules, rule] : rules.map((candidate, index) => (index === at ? rule : candidate));
  };
}

async function saveForm(event) {
  event.preventDefault();
  const symbol = currentSymbol();
  if (formSaving || (editing === null && symbol === null)) return;
  formSaving = true;
  alertsForm.setAttribute('aria-busy', 'true');
  setText(alertsRefused, '');
  const edited = editing;
  try {
    await changeAlertRules(withFormRule(formRule(), edited, symbol));
    if (editing === edited) freshForm();
  } catch (error) {
    setText(alertsRefused, errorText(error));
  }
  formSaving = false;
  alertsForm.removeAttribute('aria-busy');
}

// ---- Changes from the list and the Sound box

function changeFromDialog(edit, sound) {
  setText(alertsRefused, '');
  changeAlertRules(edit, sound).catch((error) => {
    setText(alertsRefused, errorText(error));
    // The boxes go back to what the back end holds
    drawDialog();
  });
}

function setRuleEnabled(id, enabled) {
  changeFromDialog((rules) => rules.map((rule) => (isRule(rule) && String(rule.id) === id ? { ...rule, enabled } : rule)));
}

function removeRule(id) {
  if (editing !== null && String(editing.id) === id) freshForm();
  changeFromDialog((rules) => rules.filter((rule) => !(isRule(rule) && String(rule.id) === id)));
}

function onRulesClick(event) {
  const button = event.target.closest('button');
  const item = button?.closest('.alerts-rule');
  if (!item) return;
  if (button.classList.contains('alerts-rule-edit')) editRule(item.dataset.ruleId);
  else if (button.classList.contains('alerts-rule-remove')) removeRule(item.dataset.ruleId);
}

function onRulesChange(event) {
  const box = event.target;
  if (!box.classList.contains('alerts-rule-enabled')) return;
  setRuleEnabled(box.closest('.alerts-rule').dataset.ruleId, box.checked);
}

// ---- Opening, closing, the focus

// Every opening asks the back end anew; what the page holds is shown
// meanwhile.
export function openAlerts() {
  if (alertsShown()) return;
  focusBefore = document.activeElement;
  alertsOverlay.classList.remove('hidden');
  drawDialog();
  firstControl().focus();
  loadAlertRules().catch((error) => {
    setText(alertsRefused, 'Alert rules unavailable: ' + errorText(error));
  });
}

export function closeAlerts() {
  if (!alertsShown()) return;
  alertsOverlay.classList.add('hidden');
  if (focusBefore !== null && focusBefore.isConnected && focusBefore !== document.body) focusBefore.focus();
  focusBefore = null;
}

function focusableInDialog() {
  return [...alertsDialog.querySelectorAll('button, input, select')]
    .filter((control) => !control.disabled && control.getClientRects().length > 0);
}

// Tab and Shift+Tab go round the dialog's controls, from wherever the
// focus is while the dialog is open.
export function onAlertsTab(event) {
  const controls = focusableInDialog();
  if (controls.length === 0) return;
  const first = controls[0];
  const last = controls[controls.length - 1];
  const focused = document.activeElement;
  if (!alertsDialog.contains(focused) || (event.shiftKey ? focused === first : focused === last)) {
    event.preventDefault();
    (event.shiftKey ? last : first).focus();
  }
}

export function wireAlerts() {
  freshForm();
  afterAlertRulesChanged(drawDialog);
  alertsButton.addEventListener('click', openAlerts);
  alertsClose.addEventListener('click', closeAlerts);
  alertsOverlay.addEventListener('click', (event) => {
    if (event.target === alertsOverlay) closeAlerts();
  });
  alertsKind.addEventListener('change', showKindFields);
  alertsForm.addEventListener('submit', saveForm);
  alertsCancelEdit.addEventListener('click', () => {
    freshForm();
    setText(alertsRefused, '');
    alertsKind.focus();
  });
  alertsRules.addEventListener('click', onRulesClick);
  alertsRules.addEventListener('change', onRulesChange);
  alertsSound.addEventListener('change', () => changeFromDialog((rules) => rules, alertsSound.checked));
}
