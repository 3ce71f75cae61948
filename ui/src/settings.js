// The connection settings dialog (#settings-overlay): the L2 and LULD
// WebSocket URLs and the API key, read from the back end at every opening
// and saved through it. The back end refuses a URL that can never work with
// the argument's name and the reason ("remote: the URL has no host"): the
// dialog shows it under that field, named by the field's label, and keeps
// what was typed. Any other failure is an alert.
//
// Another window of the user may save the settings (the last to save wins):
// the back end then takes the saved values and sends `settings-changed`,
// and the next opening of the dialog says so above the fields ("Changed by
// another window: showing the saved values"); the openings after it do not.

import { bridge } from './bridge.js';
import { byId } from './dom.js';
import { errorText } from './format.js';

const settingsBtn = byId('settings-btn');
const settingsOverlay = byId('settings-overlay');
const settingsRemote = byId('settings-remote');
const settingsLuld = byId('settings-luld');
const settingsApiKey = byId('settings-apikey');
const settingsSave = byId('settings-save');
const settingsCancel = byId('settings-cancel');
const settingsChanged = byId('settings-changed');

// Another window saved the settings since the dialog was last opened
let changedElsewhere = false;

// The fields a refusal can name, by save_settings argument.
const REFUSABLE_FIELDS = new Map([
  ['remote', { input: settingsRemote, refused: byId('settings-remote-refused') }],
  ['luldWsUrl', { input: settingsLuld, refused: byId('settings-luld-refused') }],
]);

function fieldLabel(input) {
  return document.querySelector(`label[for="${input.id}"]`).textContent;
}

function clearRefusal(field) {
  field.input.removeAttribute('aria-invalid');
  field.refused.hidden = true;
  field.refused.textContent = '';
}

function clearRefusals() {
  REFUSABLE_FIELDS.forEach(clearRefusal);
}

// Shows a refusal that names one of the fields beside it; false for any
// other error.
function showRefusal(text) {
  const separator = text.indexOf(': ');
  const field = separator > 0 ? REFUSABLE_FIELDS.get(text.slice(0, separator)) : undefined;
  if (!field) return false;
  field.input.setAttribute('aria-invalid', 'true');
  field.refused.textContent = `${fieldLabel(field.input)}: ${text.slice(separator + 2)}`;
  field.refused.hidden = false;
  field.input.focus();
  return true;
}

export function onSettingsChanged() {
  changedElsewhere = true;
}

export async function openSettings() {
  // Said once, at the first opening after another window saved
  settingsChanged.hidden = !changedElsewhere;
  changedElsewhere = false;
  // Every opening shows what the back end holds now
  try {
    const settings = await bridge.invoke('get_settings', {});
    settingsRemote.value = settings.remote;
    settingsLuld.value = settings.luld_ws_url;
    settingsApiKey.value = settings.api_key;
  } catch (error) {
    console.error('get_settings failed:', error);
  }
  clearRefusals();
  settingsOverlay.classList.remove('hidden');
  settingsApiKey.focus();
}

export function closeSettings() {
  settingsOverlay.classList.add('hidden');
}

export function settingsShown() {
  return !settingsOverlay.classList.contains('hidden');
}

async function saveSettings() {
  settingsSave.disabled = true;
  clearRefusals();
  try {
    await bridge.invoke('save_settings', {
      remote: settingsRemote.value.trim(),
      apiKey: settingsApiKey.value,
      luldWsUrl: settingsLuld.value.trim(),
    });
    closeSettings();
  } catch (error) {
    const text = errorText(error);
    if (!showRefusal(text)) window.alert('Failed to save settings: ' + text);
  }
  settingsSave.disabled = false;
}

export function wireSettings() {
  settingsBtn.addEventListener('click', openSettings);
  settingsCancel.addEventListener('click', closeSettings);
  settingsSave.addEventListener('click', saveSettings);
  // Editing a refused field takes its refusal away.
  REFUSABLE_FIELDS.forEach((field) => {
    field.input.addEventListener('input', () => clearRefusal(field));
  });
  settingsOverlay.addEventListener('click', (event) => {
    if (event.target === settingsOverlay) closeSettings();
  });
}
