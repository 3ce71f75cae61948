// The ladder is readable on every stripe: each text on it (sizes, exchange
// names, prices, the separator), on both sides, marked large or not, stands
// at a contrast ratio of at least 4.5:1 to its cell's background, worked out
// with the WCAG relative-luminance formula from the page's computed colours.
// The six stripe colours stay as they are, in their order.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from '../harness/browser.js';
import { depthPayload, level, tradePayload } from '../harness/payloads.js';

const openPage = pageSuite({ before, after });

const STRIPES = ['rgb(47, 151, 85)', 'rgb(56, 94, 199)', 'rgb(199, 170, 37)', 'rgb(160, 56, 151)', 'rgb(37, 161, 179)', 'rgb(199, 94, 47)'];
const MIN_CONTRAST = 4.5;

function channels(colour) {
  const match = colour.match(/^rgba?\((\d+), (\d+), (\d+)(?:, ([\d.]+))?\)$/);
  assert.ok(match, `a colour the test can read: ${colour}`);
  return { rgb: match.slice(1, 4).map(Number), alpha: match[4] === undefined ? 1 : Number(match[4]) };
}

// WCAG 2 relative luminance of an sRGB colour.
function luminance(colour) {
  const [r, g, b] = channels(colour).rgb.map((value) => {
    const c = value / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(a, b) {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

test('the formula gives the known ratios', () => {
  assert.equal(contrast('rgb(0, 0, 0)', 'rgb(255, 255, 255)'), 21);
  assert.equal(contrast('rgb(255, 255, 255)', 'rgb(255, 255, 255)'), 1);
  assert.equal(contrast('rgb(119, 119, 119)', 'rgb(255, 255, 255)').toFixed(2), '4.48');
});

// Six levels, each with a large and an ordinary order on both sides, so that
// every stripe holds every kind of text marked and unmarked: 18 bid rows
// (12 of 100) and 12 ask rows (6 of 100) give a median of 100.
function stripedBook() {
  const bids = Array.from({ length: 6 }, (_, i) => level(10 - i / 100, [['NSDQ', 100], ['', 100], ['ARCA', 5000]]));
  const asks = Array.from({ length: 6 }, (_, i) => level(10.01 + i / 100, [['EDGX', 100], ['BATS', 5000]]));
  return depthPayload({ bids, asks });
}

test('every text on every stripe, both sides, marked or not, is at least 4.5:1 against its stripe', async (t) => {
  const s = await openPage(t);
  await s.fire('depth-update', stripedBook());
  const cells = await s.page.evaluate(() => [...document.querySelectorAll('#book-body tr')].flatMap((row, rowIndex) =>
    [...row.cells].map((cell, column) => {
      const style = getComputedStyle(cell);
      return {
        rowIndex, column, stripe: row.className, text: cell.textContent, marked: cell.classList.contains('size-large'),
        colour: style.color, background: style.backgroundColor, weight: style.fontWeight, frame: style.boxShadow,
      };
    })));

  // The stripes keep their colours and their order
  const stripeOf = new Map(cells.map((cell) => [cell.stripe, cell.background]));
  assert.deepEqual([...stripeOf.keys()], STRIPES.map((_, i) => `price-color-${i}`));
  assert.deepEqual([...stripeOf.values()], STRIPES);

  const texts = cells.filter((cell) => cell.text !== '');
  // Each stripe shows sizes, names, prices and separators, and large sizes on both sides
  for (let i = 0; i < STRIPES.length; i++) {
    const onStripe = texts.filter((cell) => cell.stripe === `price-color-${i}`);
    assert.deepEqual([...new Set(onStripe.map((cell) => cell.column))].sort(), [0, 1, 2, 3, 4, 5, 6]);
    assert.deepEqual([...new Set(onStripe.filter((cell) => cell.marked).map((cell) => cell.column))].sort(), [0, 6]);
    assert.ok(onStripe.some((cell) => !cell.marked && (cell.column === 0 || cell.column === 6)));
  }
  for (const cell of texts) {
    assert.equal(channels(cell.background).alpha, 1, 'an opaque stripe');
    const ratio = contrast(cell.colour, cell.background);
    assert.ok(ratio >= MIN_CONTRAST,
      `"${cell.text}" in column ${cell.column + 1} of ${cell.stripe}: ${cell.colour} on ${cell.background} is ${ratio.toFixed(2)}:1`);
  }

  // A large order stands out: bold and framed in its own (readable) text colour
  for (const cell of texts.filter((c) => c.column === 0 || c.column === 6)) {
    if (cell.marked) {
      assert.equal(cell.weight, '700');
      assert.ok(cell.frame.startsWith(cell.colour) && cell.frame.includes('inset'), cell.frame);
    } else {
      assert.deepEqual([cell.weight, cell.frame], ['400', 'none']);
    }
  }
});

test('a large print is bold with its size framed in its own colour; other prints are not', async (t) => {
  const s = await openPage(t);
  for (const [i, size] of [...Array(10).fill(100), 900].entries()) {
    await s.fire('trade-update', tradePayload({ time: `t${i}`, price: 10 + (i % 3) / 100, size }));
  }
  const looks = await s.page.evaluate(() => [...document.querySelectorAll('#tas-body tr')].slice(0, 2).map((row) => ({
    marked: row.classList.contains('size-large'),
    weights: [...row.cells].map((cell) => getComputedStyle(cell).fontWeight),
    frame: getComputedStyle(row.cells[2]).boxShadow,
    colour: getComputedStyle(row.cells[2]).color,
  })));
  const [large, ordinary] = looks;
  assert.deepEqual([large.marked, large.weights], [true, Array(4).fill('700')]);
  assert.ok(large.frame.startsWith(large.colour) && large.frame.includes('inset'), large.frame);
  assert.deepEqual([ordinary.marked, ordinary.weights, ordinary.frame], [false, Array(4).fill('400'), 'none']);
});
