// Volume at price: the shares traded at each ladder price (or zone) since
// the stream began, as the back end counts them (`volume_at_price` of a
// depth payload: bought, sold and between the bid and ask), shown when the
// trader turns the column on. Each price's cell holds the total as a
// number and a bar under it scaled to the largest total shown, split into
// bought (the bid colour), sold (the ask colour) and between (neutral);
// its title tells the three.
//
// Costs: the payload's list becomes a map once per payload; a cell's bar
// is three custom properties, written in one go and only when they change;
// a cell whose volume and scale stayed the same is not touched at all.

import { fmtVolume, isNumber } from './format.js';

// Whether the trader shows the column
let shown = false;
// The payload's volumes by price key
let volumes = new Map();
// The largest total among the prices the ladder shows
let largestShown = 0;

// Prices are whole hundredths of a cent
const priceKey = (price) => Math.round(price * 10000);

export function volumeAtPriceShown() {
  return shown;
}

export function showVolumeAtPrice(on) {
  shown = on;
}

function count(value) {
  return isNumber(value) && value > 0 ? value : 0;
}

// Takes a payload's `volume_at_price`: null (off) or [{price, bought, sold, between}].
export function takeVolumeAtPrice(list) {
  volumes = new Map();
  if (!Array.isArray(list)) return;
  for (const entry of list) {
    if (entry === null || typeof entry !== 'object' || !isNumber(entry.price)) continue;
    const bought = count(entry.bought);
    const sold = count(entry.sold);
    const between = count(entry.between);
    volumes.set(priceKey(entry.price), { bought, sold, between, total: bought + sold + between });
  }
}

function volumeAt(price) {
  return isNumber(price) ? volumes.get(priceKey(price)) : undefined;
}

// Finds the largest total among the prices of `bids` and `asks`.
export function scaleVolumes(bids, asks) {
  largestShown = 0;
  for (const levels of [bids, asks]) {
    for (const level of levels) {
      const volume = volumeAt(level?.price);
      if (volume !== undefined && volume.total > largestShown) largestShown = volume.total;
    }
  }
}

const percent = (value) => (largestShown > 0 ? Math.round((value / largestShown) * 1000) / 10 : 0) + '%';

// Writes the volume at `price` into its cell (blank for null or none).
// The cell remembers what it shows (its total, its parts and the scale),
// so that a volume and a scale that did not change cost no formatting and
// no write: the text, the bar's three ends (one write of the cell's
// style) and the title each change only with what they tell.
export function writeVolumeCell(cell, price) {
  const volume = volumeAt(price);
  const total = volume === undefined ? 0 : volume.total;
  const bought = volume === undefined ? 0 : volume.bought;
  const sold = volume === undefined ? 0 : volume.sold;
  const between = volume === undefined ? 0 : volume.between;
  const shown = cell.vapShown;
  if (shown !== undefined && shown.total === total && shown.bought === bought && shown.sold === sold &&
      shown.between === between && shown.scale === largestShown) return;
  const text = total > 0 ? fmtVolume(total) : '';
  const node = cell.firstChild;
  if (node.data !== text) node.data = text;
  const bar = `--vap-bought: ${percent(bought)}; --vap-sold: ${percent(bought + sold)}; --vap-between: ${percent(total)};`;
  if (shown === undefined || shown.bar !== bar) cell.style.cssText = bar;
  const title = total > 0 ? `Bought ${bought} \u00b7 Sold ${sold} \u00b7 Between ${between}` : '';
  if (cell.title !== title) cell.title = title;
  cell.vapShown = { total, bought, sold, between, scale: largestShown, bar };
}
