// Words that differ between desktops: the Hub's status item lives in the menu bar on a Mac and
// in the system tray elsewhere.

export const isMac = () => /Mac/.test(navigator.platform || navigator.userAgent);

export const trayName = () => (isMac() ? 'menu bar' : 'system tray');

export const shortcut = (key) => (isMac() ? `⌘${key}` : `Ctrl+${key}`);
