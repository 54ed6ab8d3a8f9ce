// The few words that name the desktop: the command key and the file manager.

const MAC = typeof navigator !== 'undefined' && /Mac/i.test(navigator.platform || '');

export const PLATFORM = MAC
  ? { mac: true, mod: '⌘', fileManager: 'Finder' }
  : { mac: false, mod: 'Ctrl+', fileManager: 'Files' };

// The style sheet's font lists leave out the Mac's own faces elsewhere (styles/base.css).
if (typeof document !== 'undefined' && !MAC) document.documentElement.classList.add('not-mac');

/** A shortcut's label: key(',') gives "⌘," on macOS and "Ctrl+," elsewhere. */
export const key = (k) => PLATFORM.mod + k;
export const FM = PLATFORM.fileManager;

/** What the user calls this computer: "Keep the Mac awake", "This computer has 16 GB". */
export const MACHINE = PLATFORM.mac ? 'Mac' : 'computer';
