// The ladder's columns and its header (#book-fixed-table, #book-table):
// today's seven columns (size, exchange, price on each side of the
// separator) or, with the volume-at-price column on, nine, a volume column
// between each price and the separator. The header's price cells name the
// zone when the ladder is grouped ("Bid ×0.05"). One row per price keeps
// the seven columns; its exchange column names the largest exchange and
// counts the others, and #book-side carries `ladder-per-price` for the
// column shares that needs (as it carries `ladder-vap` for nine columns,
// and `ladder-grouped` / `ladder-zone-fine` for the header's zone names).
//
// Costs: a change of layout rebuilds the column groups and the header
// (a few elements) and hands ladder.js a new row template; the rows are
// then drawn anew. Nothing runs per update but the zone's text, written
// only when it changes.

import { byId, setFlag, setText } from './dom.js';

const bookSide = byId('book-side');
const headerRow = byId('book-fixed-table').tHead.rows[0];
const bidHeader = headerRow.querySelector('th:nth-child(3)');
const askHeader = headerRow.querySelector('th:nth-child(5)');
const colGroups = [...document.querySelectorAll('#book-fixed-table colgroup, #book-table colgroup')];

// A layout: where each cell is, and a row to clone. `bidVap`/`askVap` are
// -1 without the volume column.
function makeLayout(volumeAtPrice, perPrice) {
  const classes = volumeAtPrice
    ? ['bid-size', '', 'bid-price', 'vap bid-vap', '', 'vap ask-vap', 'ask-price', '', 'ask-size']
    : ['bid-size', '', 'bid-price', '', 'ask-price', '', 'ask-size'];
  const at = (name) => classes.indexOf(name);
  const sep = volumeAtPrice ? 4 : 3;
  const row = document.createElement('tr');
  for (const cellClass of classes) {
    const cell = document.createElement('td');
    if (cellClass) cell.className = cellClass;
    cell.appendChild(document.createTextNode(''));  // the cell's text, for life
    row.appendChild(cell);
  }
  row.children[sep].firstChild.data = '\u2502';
  return {
    volumeAtPrice,
    perPrice,
    template: row,
    bidSize: at('bid-size'),
    bidExch: 1,
    bidPrice: at('bid-price'),
    bidVap: at('vap bid-vap'),
    askVap: at('vap ask-vap'),
    askPrice: at('ask-price'),
    askExch: classes.length - 2,
    askSize: at('ask-size'),
  };
}

let layout = makeLayout(false, false);

export function ladderLayout() {
  return layout;
}

function volumeHeader() {
  const cell = document.createElement('th');
  cell.className = 'vap-side';
  cell.textContent = 'Vol';
  return cell;
}

function volumeCol() {
  const col = document.createElement('col');
  col.className = 'cg-vap';
  return col;
}

// Adds or takes away the volume columns: after the bid price and after
// the separator, in both column groups and in the header.
function showVolumeColumns(on) {
  for (const group of colGroups) {
    for (const col of group.querySelectorAll('.cg-vap')) col.remove();
    if (on) {
      group.children[2].after(volumeCol());
      group.children[4].after(volumeCol());
    }
  }
  for (const cell of headerRow.querySelectorAll('.vap-side')) cell.remove();
  if (on) {
    bidHeader.after(volumeHeader());
    askHeader.before(volumeHeader());
  }
}

// Changes the layout; returns whether it changed (the rows must then be
// drawn anew).
export function setLadderLayout(volumeAtPrice, perPrice) {
  if (layout.volumeAtPrice === volumeAtPrice && layout.perPrice === perPrice) return false;
  if (layout.volumeAtPrice !== volumeAtPrice) showVolumeColumns(volumeAtPrice);
  setFlag(bookSide, 'ladder-vap', volumeAtPrice);
  setFlag(bookSide, 'ladder-per-price', perPrice);
  layout = makeLayout(volumeAtPrice, perPrice);
  return true;
}

// The longest name of a zone of cent ticks (" \u00d71.00" is as long)
const CENT_ZONE_NAME = ' \u00d70.05';

// A zone of `grouping` ticks at `price` as the header names it: " ×0.05"
// (a tick of a cent from 1.00 up), " ×0.0005" (a hundredth of a cent
// below); empty for no grouping or no price.
export function zoneText(grouping, price) {
  if (!Number.isInteger(grouping) || grouping <= 1 || typeof price !== 'number' || !Number.isFinite(price)) return '';
  return ' \u00d7' + (price >= 1 ? (grouping / 100).toFixed(2) : (grouping / 10000).toFixed(4));
}

// The header's price cells for a ladder grouped by `grouping` ticks, each
// side's zone judged from its best price (the other side's without one).
// #book-side carries `ladder-grouped` while they do, for the narrower
// header face that keeps a zone's name on one line in its cell, and
// `ladder-zone-fine` while a zone is named to the hundredth of a cent, for
// the smaller header text its two more digits need.
export function showZones(grouping, bidPrice, askPrice) {
  const bidZone = zoneText(grouping, bidPrice ?? askPrice);
  const askZone = zoneText(grouping, askPrice ?? bidPrice);
  setText(bidHeader, 'Bid' + bidZone);
  setText(askHeader, 'Ask' + askZone);
  setFlag(bookSide, 'ladder-grouped', bidZone !== '' || askZone !== '');
  setFlag(bookSide, 'ladder-zone-fine', Math.max(bidZone.length, askZone.length) > CENT_ZONE_NAME.length);
}
