// Entry point of the Hub page.

import { call, on } from './bridge.js';
import { App } from './app.js';

call('splash', 'start', 'Starting…', 0.15);

const app = new App({ call, on, root: document.getElementById('app') });

// The shell calls these by name; each call is guarded on its side.
window.hubEnter = (coming) => app.hubEnter(coming);
window.hubShown = () => app.hubShown();
window.hubLeave = () => app.hubLeave();

app.boot();
