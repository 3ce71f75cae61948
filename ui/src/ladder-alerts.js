// Alt+click on a ladder price adds a price alert there for the symbol the
// page shows: at or above when the price is above the last print (with no
// print yet, above the middle of the best bid and ask), else at or below;
// re-arming and enabled. It goes to the back end at once with the whole
// list of rules, and the alert line tells how it went: "Alert added:
// ABAT ≥ 4.20", or the command's error.
//
// Costs: one click listener on the ladder's body; a click counts the rows
// of the levels above the cell to find its price.

import { showOnAlertLine } from './alert-line.js';
import { changeAlertRules, newRuleId } from './alert-rules.js';
import { currentSymbol } from './connection.js';
import { byId } from './dom.js';
import { errorText, fmtPrice, isNumber } from './format.js';
import { cellPrice, ladderInside } from './ladder.js';
import { lastPrice } from './time-and-sales.js';

const DIRECTION_SIGNS = { at_or_above: '\u2265', at_or_below: '\u2264' };

const bookBody = byId('book-body');

// The price a new rule's direction is judged from: the last print's, else
// the middle of the ladder's inside (or its one side), else null.
function referencePrice() {
  const last = lastPrice();
  if (isNumber(last)) return last;
  const { bid, ask } = ladderInside();
  if (bid !== null && ask !== null) return (bid + ask) / 2;
  return bid ?? ask;
}

function directionFor(level) {
  const reference = referencePrice();
  return reference !== null && level > reference ? 'at_or_above' : 'at_or_below';
}

async function addPriceAlert(level) {
  const symbol = currentSymbol();
  if (symbol === null) {
    showOnAlertLine('No symbol to add an alert for', 'refused');
    return;
  }
  const direction = directionFor(level);
  try {
    await changeAlertRules((rules) => [...rules, {
      id: newRuleId(rules), symbol, kind: 'price', enabled: true, one_shot: false, level, direction,
    }]);
    showOnAlertLine('Alert added: ' + symbol + ' ' + DIRECTION_SIGNS[direction] + ' ' + fmtPrice(level), 'added');
  } catch (error) {
    showOnAlertLine(errorText(error), 'refused');
  }
}

function onLadderClick(event) {
  if (!event.altKey) return;
  const cell = event.target.closest('td');
  const price = cell === null ? null : cellPrice(cell);
  if (price === null) return;
  event.preventDefault();
  addPriceAlert(price);
}

export function wireLadderAlerts() {
  bookBody.addEventListener('click', onLadderClick);
}
