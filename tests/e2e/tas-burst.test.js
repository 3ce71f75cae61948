// A burst of 2,000 prints a second in the real window, from a stream
// started on the command line and from the symbol field: Time & Sales fills
// to its 200 rows, keeps showing prints sent after any moment the test
// picks (the newest print arrives however fast prints come; the bench
// measures how far behind), and its rows stay in order, newest on top, each
// coloured against the print below it.
import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { Keys } from '../window/harness/webdriver.js';
import { Suite } from './harness/suite.js';

const L2 = '/api/ws/l2';
const DAY_MS = 24 * 60 * 60 * 1000;

// A print's time as the simulator writes it (local HH:MM:SS.mmm) in ms of the day.
function msOfDay(text) {
  const match = /^(\d\d):(\d\d):(\d\d)\.(\d\d\d)$/.exec(text);
  assert.ok(match, `a print time: ${text}`);
  const [, h, m, s, ms] = match.map(Number);
  return ((h * 60 + m) * 60 + s) * 1000 + ms;
}

function nowOfDay() {
  const now = new Date();
  return ((now.getHours() * 60 + now.getMinutes()) * 60 + now.getSeconds()) * 1000 + now.getMilliseconds();
}

// Whether `later` is at or after `earlier`, across midnight too.
const notBefore = (later, earlier) => (later - earlier + DAY_MS) % DAY_MS < DAY_MS / 2;

function direction(price, below) {
  if (price > below) return 'tas-up';
  if (price < below) return 'tas-down';
  return 'tas-flat';
}

for (const start of ['command line', 'symbol field']) {
  describe(`a burst of prints, the stream started from the ${start}`, () => {
    const suite = new Suite(`tas-burst-${start.replace(' ', '-')}`);
    let viewer;

    before(async () => {
      await suite.start();
      const relay = await suite.relay({ args: ['--seed', '9', '--trade-rate', '2000', '--burst-factor', '1'] });
      const urls = ['--remote', relay.url(L2)];
      viewer = await suite.launch({ home: suite.home(), args: start === 'command line' ? ['ABAT', ...urls] : urls });
      if (start === 'symbol field') {
        await viewer.waitForView((v) => v.statusText === 'Disconnected', 'the page');
        await viewer.session.type('#symbol-input', `ABAT${Keys.ENTER}`);
      }
    });

    after(() => suite.stopAll());

    suite.journey('Time & Sales shows the newest prints, 200 rows in order, each coloured against the one below', async () => {
      await viewer.waitForView((v) => v.tas.length === 200, 'Time & Sales full');
      for (let round = 0; round < 3; round++) {
        const mark = nowOfDay();
        const view = await viewer.waitForView((v) => v.tas.length === 200 && notBefore(msOfDay(v.tas[0].cells[0]), mark),
          'a print sent after the mark on top');
        const rows = view.tas;
        for (let i = 0; i + 1 < rows.length; i++) {
          const [time, price] = rows[i].cells;
          const [timeBelow, priceBelow] = rows[i + 1].cells;
          assert.ok(notBefore(msOfDay(time), msOfDay(timeBelow)), `row ${i} (${time}) not older than the row below (${timeBelow})`);
          assert.equal(rows[i].class.split(' ')[0], direction(Number(price), Number(priceBelow)), `row ${i}: ${price} over ${priceBelow}`);
        }
      }
    });
  });
}
