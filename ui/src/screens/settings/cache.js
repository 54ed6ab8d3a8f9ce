// What the tabs remember between redraws of the sheet, kept here so that a tab can forget
// another's answers without importing it, and none imports the sheet.

import { S } from '../../state.js';

export const cache = {
  /** The AI tab's last Test connection: {state: 'loading'|'ok'|'err', models, error}. */
  conn: null,
  /** The Rename tab's preview of suggestions: {state, rows, error}. */
  renamePreview: null,
};

export const forgetConnection = () => {
  cache.conn = null;
};
export const forgetPreview = () => {
  cache.renamePreview = null;
};

export const settingsOpen = () => !!(S.sheet && S.sheet.kind === 'settings');
