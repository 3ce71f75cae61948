// The connection settings dialog (#settings-overlay): the L2 and LULD
// WebSocket URLs and the API key, read from the back end at every opening
// and saved through it.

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

export async function openSettings() {
  // Every opening shows what the back end holds now
  try {
    const settings = await bridge.invoke('get_settings', {});
    settingsRemote.value = settings.remote;
    settingsLuld.value = settings.luld_ws_url;
    settingsApiKey.value = settings.api_key;
  } catch (error) {
    console.error('get_settings failed:', error);
  }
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
  try {
    await bridge.invoke('save_settings', {
      remote: settingsRemote.value.trim(),
      apiKey: settingsApiKey.value,
      luldWsUrl: settingsLuld.value.trim(),
    });
    closeSettings();
  } catch (error) {
    window.alert('Failed to save settings: ' + errorText(error));
  }
  settingsSave.disabled = false;
}

export function wireSettings() {
  settingsBtn.addEventListener('click', openSettings);
  settingsCancel.addEventListener('click', closeSettings);
  settingsSave.addEventListener('click', saveSettings);
  settingsOverlay.addEventListener('click', (event) => {
    if (event.target === settingsOverlay) closeSettings();
  });
}
