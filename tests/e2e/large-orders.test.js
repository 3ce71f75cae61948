// Large orders, large prints and the LULD distance in the real program,
// started with --large-size 1000: the scripted book marks its orders of 1000
// and more, Time & Sales its prints of 1000 and more, and the LULD bar shows
// how far the last print is from each band. The L2 relay then restarts and
// sends a print 1.0 % below the upper band: the LULD bar turns near, while
// the LULD feed, on a relay of its own, keeps its band throughout.
//
// The expected screens are worked out by hand from the fixtures' scripts.
import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { freePort } from '../window/harness/processes.js';
import { fixture, Suite } from './harness/suite.js';

const L2 = '/api/ws/l2';
const LULD = '/api/ws/luld';
const CALM_BAR = 'rgb(20, 20, 20)';
const NEAR_BAR = 'rgb(184, 29, 29)';

// large-orders.script: ARCA 1200 (bid, row 0) and MEMX 1000 (ask, row 2).
const LARGE_ORDERS = [
  { row: 0, column: 0, size: '1200' },
  { row: 2, column: 6, size: '1000' },
];

// Oldest last, all at 4.00 and so flat.
const PRINTS = [
  { class: 'tas-flat', cells: ['09:30:00.300', '4.00', '999', 'EDGX'] },
  { class: 'tas-flat size-large', cells: ['09:30:00.200', '4.00', '2500', 'ARCA'] },
  { class: 'tas-flat', cells: ['09:30:00.100', '4.00', '100', 'NSDQ'] },
];

describe('large orders and prints, and the LULD bar near its band', () => {
  const suite = new Suite('large-orders');
  let viewer;
  let l2Port;
  let luldPort;

  before(async () => {
    await suite.start();
    // The relays come up only once the page listens: what the back end
    // sends before that never reaches it.
    l2Port = await freePort();
    luldPort = await freePort();
    viewer = await suite.launch({
      home: suite.home(),
      args: ['ABAT', '--remote', `ws://127.0.0.1:${l2Port}${L2}`, '--luld-ws-url', `ws://127.0.0.1:${luldPort}${LULD}`,
        '--luld-enabled', '--large-size', '1000'],
    });
  });

  after(() => suite.stopAll());

  suite.journey('orders and prints of --large-size are marked; a print 1.0 % from the band turns the LULD bar near', async () => {
    await viewer.waitForView((v) => v.statusText === 'ABAT', 'the auto-connect');
    assert.deepEqual(await viewer.invoke('get_display_options'), { large_size: 1000 });
    const l2Relay = await suite.relay({ port: l2Port, args: ['--script', fixture('large-orders.script')] });
    await suite.relay({ port: luldPort, args: ['--luld-script', fixture('large-orders-luld.script')] });

    // The book, three prints and the band, 6.0 % above and 5.5 % below 4.00
    let view = await viewer.waitForView((v) => v.tas.length === 3 && v.luldDistance.up !== '', 'the scripted book, prints and band');
    assert.deepEqual(view.largeOrders, LARGE_ORDERS);
    assert.deepEqual(view.ladder.map((row) => row.cells), [
      ['1200', 'ARCA', '4.00', '│', '4.01', 'BATS', '100'],
      ['300', 'NSDQ', '', '│', '', '', ''],
      ['200', 'EDGX', '3.99', '│', '4.02', 'MEMX', '1000'],
      ['999', 'IEX', '3.98', '│', '4.03', 'NSDQ', '400'],
    ]);
    assert.deepEqual(view.tas, PRINTS);
    assert.deepEqual(view.luld, { bar: 'flex', up: '4.24', down: '3.78', dot: 'luld-dot connected' });
    assert.deepEqual(view.luldDistance, { up: '+6.0%', down: '-5.5%', near: false, background: CALM_BAR });

    // The L2 relay restarts with a print of 1500 at 4.20
    await l2Relay.kill();
    const restarted = await suite.relay({ port: l2Port, args: ['--script', fixture('large-orders-near.script')] });
    await restarted.waitForUpgrade(L2, 1);
    view = await viewer.waitForView((v) => v.tas.length === 4, 'the print at 4.20');
    assert.deepEqual(view.tas, [
      { class: 'tas-up size-large', cells: ['09:30:05.000', '4.20', '1500', 'NSDQ'] },
      ...PRINTS,
    ]);
    assert.deepEqual(view.luldDistance, { up: '+1.0%', down: '-10.0%', near: true, background: NEAR_BAR });
    assert.deepEqual(view.luld, { bar: 'flex', up: '4.24', down: '3.78', dot: 'luld-dot connected' });
    // The book stayed, and so did its marks
    assert.deepEqual(view.largeOrders, LARGE_ORDERS);
  });
});
