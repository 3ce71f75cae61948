// The connection settings dialog: opening fetches the settings anew, Save
// sends remote/apiKey/luldWsUrl (URLs trimmed, key as typed), a refused URL
// is shown under its field, any other failed save alerts, the dialog keeps
// what was typed, and Escape, Cancel or the overlay close it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { INIT_COMMANDS, pageSuite } from '../harness/browser.js';
import { settingsPayload } from '../harness/payloads.js';

const openPage = pageSuite({ before, after });

const dialogShown = async (s) => !(await s.className('#settings-overlay')).includes('hidden');
const fields = (s) => s.page.evaluate(() => ['settings-remote', 'settings-luld', 'settings-apikey'].map((id) => document.getElementById(id).value));

async function openDialog(s) {
  await s.page.click('#settings-btn');
  await s.flush();
}

test('opening fetches the settings, fills the fields and focuses the API key', async (t) => {
  const s = await openPage(t, { settings: settingsPayload({ remote: 'wss://127.0.0.1:9/l2', api_key: 'k-123', luld_ws_url: 'wss://127.0.0.1:9/luld' }) });
  assert.equal(await dialogShown(s), false);
  await openDialog(s);
  assert.equal(await dialogShown(s), true);
  assert.deepEqual(await s.commandNames(), [...INIT_COMMANDS, 'get_settings']);
  assert.deepEqual(await fields(s), ['wss://127.0.0.1:9/l2', 'wss://127.0.0.1:9/luld', 'k-123']);
  assert.equal(await s.page.evaluate(() => document.activeElement.id), 'settings-apikey');
  const overlay = await s.page.evaluate(() => {
    const box = document.getElementById('settings-overlay').getBoundingClientRect();
    return [box.x, box.y, box.width, box.height, getComputedStyle(document.getElementById('settings-overlay')).backgroundColor];
  });
  assert.deepEqual(overlay, [0, 0, 760, 450, 'rgba(0, 0, 0, 0.65)']);
});

test('every opening fetches anew and unsaved edits are lost', async (t) => {
  const s = await openPage(t);
  await openDialog(s);
  await s.page.fill('#settings-remote', 'edited');
  await s.page.click('#settings-cancel');
  assert.equal(await s.page.inputValue('#settings-remote'), 'edited', 'closing resets nothing');
  await s.respond('get_settings', { result: settingsPayload({ remote: 'ws://127.0.0.1:1/new' }) });
  await openDialog(s);
  assert.equal(await s.page.inputValue('#settings-remote'), 'ws://127.0.0.1:1/new');
  assert.equal((await s.calls('get_settings')).length, 2);
});

test('a failed get_settings is logged and the dialog opens with what the fields held', async (t) => {
  const s = await openPage(t, { responses: { get_settings: { error: 'state gone' } } });
  await s.page.evaluate(() => { document.getElementById('settings-remote').value = 'kept'; });
  await openDialog(s);
  assert.equal(await dialogShown(s), true);
  assert.deepEqual(await fields(s), ['kept', '', '']);
  const logged = s.consoleMessages.filter((m) => m.type === 'error').map((m) => m.text);
  assert.equal(logged.length, 1);
  assert.match(logged[0], /^get_settings failed: .*state gone/);
});

// [remote typed, key typed, LULD URL typed, arguments sent]
const SAVE_CASES = [
  ['  ws://127.0.0.1:1/l2 ', '  secret key  ', '\tws://127.0.0.1:1/luld\t', { remote: 'ws://127.0.0.1:1/l2', apiKey: '  secret key  ', luldWsUrl: 'ws://127.0.0.1:1/luld' }],
  ['', '', '', { remote: '', apiKey: '', luldWsUrl: '' }],
  ['not a url', ' ', 'x', { remote: 'not a url', apiKey: ' ', luldWsUrl: 'x' }],
];

test('Save sends remote, apiKey and luldWsUrl and closes on success', async (t) => {
  for (const [remote, key, luld, sent] of SAVE_CASES) {
    await t.test(JSON.stringify(sent), async (t) => {
      const s = await openPage(t, { responses: { save_settings: { hold: true } } });
      await openDialog(s);
      await s.page.fill('#settings-remote', remote);
      await s.page.fill('#settings-apikey', key);
      await s.page.fill('#settings-luld', luld);
      await s.page.click('#settings-save');
      assert.deepEqual((await s.calls('save_settings')).map((c) => c.args), [sent]);
      assert.equal(await s.page.isDisabled('#settings-save'), true, 'Save disabled while saving');
      assert.equal(await dialogShown(s), true);
      await s.settle('save_settings', { result: null });
      await s.flush();
      assert.equal(await dialogShown(s), false);
      assert.equal(await s.page.isDisabled('#settings-save'), false);
      assert.deepEqual(s.alerts, []);
    });
  }
});

test('a failed save alerts and keeps the dialog with the input', async (t) => {
  const s = await openPage(t, { responses: { save_settings: { error: 'Permission denied (os error 13)' } } });
  await openDialog(s);
  await s.page.fill('#settings-remote', 'ws://127.0.0.1:2/l2');
  await s.page.fill('#settings-apikey', 'abc ');
  await s.page.click('#settings-save');
  await s.flush();
  assert.deepEqual(s.alerts, [{ type: 'alert', message: 'Failed to save settings: Permission denied (os error 13)' }]);
  assert.equal(await dialogShown(s), true);
  assert.deepEqual(await fields(s), ['ws://127.0.0.1:2/l2', 'ws://127.0.0.1:30083/ws/luld', 'abc ']);
  assert.equal(await s.page.isDisabled('#settings-save'), false);
});

const refusals = (s) => s.page.evaluate(() => ['settings-remote', 'settings-luld'].map((id) => {
  const note = document.getElementById(`${id}-refused`);
  return {
    invalid: document.getElementById(id).getAttribute('aria-invalid'),
    shown: !note.hidden && note.getBoundingClientRect().height > 0,
    text: note.textContent,
  };
}));
const NO_REFUSAL = { invalid: null, shown: false, text: '' };

// [back end's refusal, field it names (index in refusals()), text under that field]
const REFUSAL_CASES = [
  ['remote: the URL contains a character a URL cannot hold', 0, 'L2 WebSocket URL: the URL contains a character a URL cannot hold'],
  ['remote: the URL\'s port must be a number from 1 to 65535', 0, 'L2 WebSocket URL: the URL\'s port must be a number from 1 to 65535'],
  ['luldWsUrl: the URL has no host', 1, 'LULD WebSocket URL: the URL has no host'],
];

test('a refused URL is named under its field, without an alert, and what was typed stays', async (t) => {
  for (const [error, index, text] of REFUSAL_CASES) {
    await t.test(error, async (t) => {
      const s = await openPage(t, { responses: { save_settings: { error } } });
      await openDialog(s);
      await s.page.fill('#settings-remote', 'ws://127.0.0.1:99999/x');
      await s.page.fill('#settings-luld', 'ws://');
      await s.page.fill('#settings-apikey', 'typed key');
      await s.page.click('#settings-save');
      await s.flush();
      const expected = [NO_REFUSAL, NO_REFUSAL];
      expected[index] = { invalid: 'true', shown: true, text };
      assert.deepEqual(await refusals(s), expected);
      assert.equal(await s.page.evaluate(() => document.activeElement.id), ['settings-remote', 'settings-luld'][index]);
      assert.deepEqual(s.alerts, []);
      assert.equal(await dialogShown(s), true);
      assert.deepEqual(await fields(s), ['ws://127.0.0.1:99999/x', 'ws://', 'typed key']);
      assert.equal(await s.page.isDisabled('#settings-save'), false);
    });
  }
});

test('a refusal goes when its field is edited, at the next save and at the next opening', async (t) => {
  const s = await openPage(t, { responses: { save_settings: { error: 'remote: the URL has no host' } } });
  await openDialog(s);
  const refuse = async () => {
    await s.page.click('#settings-save');
    await s.flush();
    assert.equal((await refusals(s))[0].shown, true);
  };

  await refuse();
  await s.page.type('#settings-luld', 'x');
  assert.equal((await refusals(s))[0].shown, true, 'editing another field keeps it');
  await s.page.type('#settings-remote', 'x');
  assert.deepEqual(await refusals(s), [NO_REFUSAL, NO_REFUSAL]);

  await refuse();
  await s.respond('save_settings', { hold: true });
  await s.page.click('#settings-save');
  assert.deepEqual(await refusals(s), [NO_REFUSAL, NO_REFUSAL], 'a new save starts clean');
  await s.settle('save_settings', { error: 'remote: the URL has no host' });
  await s.flush();

  assert.equal((await refusals(s))[0].shown, true);
  await s.page.click('#settings-cancel');
  await openDialog(s);
  assert.deepEqual(await refusals(s), [NO_REFUSAL, NO_REFUSAL]);
});

test('an error that names no field of the dialog is an alert', async (t) => {
  for (const error of ['apiKey: nothing to say', 'remotely: x', 'constructor: x', 'invalid args `remote` for command `save_settings`: expected a string']) {
    await t.test(error, async (t) => {
      const s = await openPage(t, { responses: { save_settings: { error } } });
      await openDialog(s);
      await s.page.click('#settings-save');
      await s.flush();
      assert.deepEqual(s.alerts, [{ type: 'alert', message: 'Failed to save settings: ' + error }]);
      assert.deepEqual(await refusals(s), [NO_REFUSAL, NO_REFUSAL]);
    });
  }
});

// [how the dialog is closed]
const CLOSE_WAYS = [
  ['Escape', (s) => s.page.keyboard.press('Escape')],
  ['Escape from a field', async (s) => { await s.page.locator('#settings-remote').click(); await s.page.keyboard.press('Escape'); }],
  ['Cancel', (s) => s.page.click('#settings-cancel')],
  ['overlay click', (s) => s.page.mouse.click(10, 10)],
];

test('Escape, Cancel and a click on the overlay close the dialog', async (t) => {
  for (const [name, close] of CLOSE_WAYS) {
    await t.test(name, async (t) => {
      const s = await openPage(t);
      await openDialog(s);
      await close(s);
      assert.equal(await dialogShown(s), false);
      assert.deepEqual(await s.calls('save_settings'), []);
    });
  }
});

test('a click inside the dialog keeps it open', async (t) => {
  const s = await openPage(t);
  await openDialog(s);
  await s.page.click('.modal-header');
  await s.page.click('.modal-body', { position: { x: 5, y: 5 } });
  assert.equal(await dialogShown(s), true);
});

test('Escape without the dialog does nothing', async (t) => {
  const s = await openPage(t);
  await s.page.locator('#book-container').click();
  await s.page.keyboard.press('Escape');
  assert.equal(await dialogShown(s), false);
  assert.deepEqual(await s.commandNames(), INIT_COMMANDS);
});

test('Ctrl+, opens the dialog from anywhere', async (t) => {
  const s = await openPage(t);
  await s.page.locator('#book-container').click();
  await s.page.keyboard.press('Control+Comma');
  await s.flush();
  assert.equal(await dialogShown(s), true);
  assert.equal(await s.page.evaluate(() => document.activeElement.id), 'settings-apikey');
});

test('the first opening after another window saved says so; the next does not', async (t) => {
  const s = await openPage(t);
  const note = () => s.page.evaluate(() => {
    const el = document.getElementById('settings-changed');
    return el.hidden ? null : el.textContent;
  });
  await openDialog(s);
  assert.equal(await note(), null);
  await s.page.click('#settings-cancel');
  await s.fire('settings-changed', {});
  await s.respond('get_settings', { result: settingsPayload({ remote: 'ws://127.0.0.1:1/saved' }) });
  await openDialog(s);
  assert.equal(await note(), 'Changed by another window: showing the saved values');
  assert.equal(await s.page.inputValue('#settings-remote'), 'ws://127.0.0.1:1/saved');
  await s.page.click('#settings-cancel');
  await openDialog(s);
  assert.equal(await note(), null);
});
