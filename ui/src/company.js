// The company line (#company-info): name, industry and category of the
// connected symbol.

import { byId } from './dom.js';

const companyInfo = byId('company-info');

export function renderCompanyInfo(info) {
  const longName = info.long_name ?? '';
  const industry = info.industry ?? '';
  const category = info.category ?? '';
  let text = String(longName);
  if (industry !== '' || category !== '') text += ' | ' + industry + ' / ' + category;
  companyInfo.textContent = text;
}
