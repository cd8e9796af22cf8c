// The Hub page: its state, what the user can do, and what the native side tells it. Views read
// the state and redraw; they never talk to the bridge themselves.

import { h, loopTab, pause } from './dom.js';
import { errorText, errorCode, isSignedOut, downloadPage } from './errors.js';
import { choiceOf, libraryModel, statusRecord, updatableIds, upToDate, FILTERS } from './library.js';
import { ProgressBook, heldFor } from './progress.js';
import { patchFor, mergeSettings, demoAccount } from './settings.js';
import { plural } from './format.js';
import { LensSync } from './lens.js';
import { enter, leave, veiled } from './motion.js';
import { Strip } from './views/strip.js';
import { SignIn } from './views/signin.js';
import { LibraryView } from './views/library.js';
import { SettingsView } from './views/settings.js';
import { HubBanner, OfflineBanner } from './views/banner.js';
import { Toasts } from './views/toast.js';
import { Tooltip } from './views/tooltip.js';

const DEFAULT_FORMATS = { au: true, vst3: true };

export class App {
  constructor({ call, on, root }) {
    this.call = call;
    this.root = root;
    this.state = {
      view: 'boot', // boot | signin | library | settings
      lib: null,
      libError: null,
      loading: false,
      filter: 'all',
      ops: new ProgressBook(),
      opErrors: new Map(),
      confirm: null,
      updatingAll: new Set(),
      checking: false,
      settings: null,
      settingsLoadError: null,
      settingsBusy: new Set(),
      settingsErrors: {},
      folderError: null,
      auth: { mode: 'signin', busy: false, error: null, ticket: null, provider: '', email: '' },
      hub: { update: null, checked: false, checking: false, checkError: null, dismissed: null, busy: false, phase: null, pct: 0, error: null, errorCode: null },
      focused: true,
      fullscreen: false,
    };
    this.model = null;
    this.shownView = null;
    this.libraryRun = null;
    this.libraryAgain = false;
    this.readySent = false;
    this.changing = false;

    this.lenses = new LensSync(document, call);
    this.toasts = new Toasts((room) => this.root.style.setProperty('--toast-room', `${room}px`));
    this.tooltip = new Tooltip();
    this.strip = new Strip(this);
    this.signin = new SignIn(this);
    this.library = new LibraryView(this);
    this.settingsView = new SettingsView(this);
    this.hubBanner = new HubBanner(this);
    this.offline = new OfflineBanner(this);
    this.notices = h('div', { class: 'notices' }, this.hubBanner.el, this.offline.el);
    this.viewHost = h('div', { class: 'view-host' });
    this.stage = h('main', { class: 'stage', id: 'stage', on: { scroll: () => this.onScroll() } }, this.notices, this.viewHost);
    root.replaceChildren(this.strip.el, this.stage, this.toasts.el, this.tooltip.el);

    this.listen(on);
  }

  // ——— rendering ———————————————————————————————————————————————

  render() {
    const s = this.state;
    document.documentElement.classList.toggle('inactive', !s.focused);
    document.documentElement.classList.toggle('fullscreen', s.fullscreen);
    const view = s.view === 'boot' ? null : s.view;
    if (view !== this.shownView && this.shownView !== null && this.viewEl(view)) {
      // Until the change is under way the page stays exactly as it is, chrome and all: the
      // veil's picture is of the view shown, and the new one appears only under its blur.
      if (!this.changing) this.changeView();
      return;
    }
    this.paint();
  }

  /** Draws the state, putting its view in place when it is not yet shown. */
  paint() {
    const s = this.state;
    const view = s.view === 'boot' ? null : s.view;
    const changed = view !== this.shownView;
    this.root.dataset.view = s.view;
    this.strip.update(s, this.model);
    this.hubBanner.update(s);
    this.offline.update(s, this.model);
    this.notices.hidden = s.view === 'signin' || s.view === 'boot';
    if (view === 'signin' || changed) this.signin.update(s);
    if (view === 'library' || changed) this.library.update(s, this.model);
    if (view === 'settings' || changed) this.settingsView.update(s, this.model);
    if (changed) this.swapView();
    requestAnimationFrame(() => {
      this.strip.layout();
      this.library.layout();
      this.lenses.sync(changed ? 400 : 0);
    });
  }

  viewEl(view) {
    return { signin: this.signin.el, library: this.library.el, settings: this.settingsView.el }[view] || null;
  }

  /** Puts the state's view in place now. */
  swapView() {
    const view = this.state.view === 'boot' ? null : this.state.view;
    if (view === this.shownView) return;
    const el = this.viewEl(view);
    this.viewHost.replaceChildren(...(el ? [el] : []));
    this.shownView = view;
    this.stage.scrollTop = 0;
    if (view === 'signin') this.signin.focusFirst();
    else if (el && (!document.activeElement || document.activeElement === document.body || !document.activeElement.isConnected)) {
      const title = el.querySelector('h1');
      if (title) title.focus({ preventScroll: true });
    }
  }

  /** One view change at a time, under the shell's veil where it has one; a change asked for meanwhile follows. */
  async changeView() {
    this.changing = true;
    try {
      await veiled(this.call, this.viewHost, () => this.paint());
    } finally {
      this.changing = false;
    }
    this.render();
  }

  onScroll() {
    this.root.classList.toggle('scrolled', this.stage.scrollTop > 4);
  }

  // ——— start ————————————————————————————————————————————————————

  async boot() {
    this.splash('library', 'Loading your plug-ins…', 0.45);
    const settings = this.loadSettings();
    await this.loadLibrary();
    await settings;
    this.splash('ready', this.model ? `${plural(this.model.counts.all, 'plug-in')} ready` : 'Ready', 1);
    if (this.state.view === 'boot') this.state.view = 'signin';
    this.render();
    this.markReady();
    this.checkHub(false);
  }

  splash(step, text, n) {
    this.call('splash', step, text, n);
  }

  markReady() {
    if (this.readySent) return;
    this.readySent = true;
    const send = () => this.call('ready');
    // The window is still hidden while the shell waits for this, and a hidden web view paints
    // no frames: waiting for one would wait for the shell's own time limit.
    if (document.visibilityState === 'hidden') setTimeout(send, 0);
    else requestAnimationFrame(() => requestAnimationFrame(send));
  }

  // ——— library ——————————————————————————————————————————————————

  /** Loads the library; overlapping requests fold into one more load after the running one. */
  loadLibrary() {
    if (this.libraryRun) {
      this.libraryAgain = true;
      return this.libraryRun;
    }
    this.libraryRun = (async () => {
      let reply;
      do {
        this.libraryAgain = false;
        this.state.loading = true;
        reply = await this.call('library');
      } while (this.libraryAgain);
      this.state.loading = false;
      this.libraryRun = null;
      this.applyLibrary(reply);
      return reply;
    })();
    return this.libraryRun;
  }

  applyLibrary(reply) {
    const s = this.state;
    if (reply.ok && reply.data && typeof reply.data === 'object') {
      s.lib = reply.data;
      s.libError = null;
      this.remodel();
      if (s.view === 'boot' || s.view === 'signin') this.signedIn();
    } else if (reply.ok || isSignedOut(reply)) {
      this.signedOut(reply.ok ? null : errorText(reply));
    } else {
      s.libError = errorText(reply);
      if (s.view === 'boot') s.view = 'library';
    }
    this.sendStatus();
    this.render();
  }

  remodel() {
    const formats = this.state.settings ? this.state.settings.formats : DEFAULT_FORMATS;
    this.model = libraryModel(this.state.lib, formats);
  }

  signedIn() {
    const s = this.state;
    s.view = 'library';
    s.auth = { ...s.auth, mode: 'signin', busy: false, error: null, ticket: null };
  }

  signedOut(message) {
    const s = this.state;
    const was = Boolean(this.model);
    s.lib = null;
    this.model = null;
    s.libError = null;
    s.confirm = null;
    s.view = 'signin';
    if (was) s.auth = { ...s.auth, mode: 'signin', ticket: null };
    s.auth.busy = false;
    if (message) s.auth.error = message;
  }

  sendStatus() {
    this.call('status', statusRecord(this.model, this.state.checking));
  }

  setFilter(f) {
    if (!FILTERS.includes(f)) return;
    this.state.filter = f;
    this.render();
  }

  showView(view) {
    if (!this.model || (view !== 'library' && view !== 'settings')) return;
    if (this.state.view === view) return;
    this.state.view = view;
    if (view === 'settings') this.loadSettings();
    this.render();
  }

  async check() {
    const s = this.state;
    if (s.checking || !this.model) return;
    s.checking = true;
    this.sendStatus();
    this.render();
    await Promise.all([this.loadLibrary(), this.checkHub(false)]);
    s.checking = false;
    this.sendStatus();
    this.render();
    if (this.model && !s.libError) {
      const n = this.model.counts.updates;
      this.toasts.show(n ? `${plural(n, 'update')} available` : upToDate(s.hub));
    }
  }

  // ——— installs ——————————————————————————————————————————————————

  formatChoice() {
    return choiceOf(this.state.settings ? this.state.settings.formats : DEFAULT_FORMATS);
  }

  product(id) {
    return this.model ? this.model.products.find((p) => p.id === id) : null;
  }

  install(id) {
    return this.runInstall(id, 'install');
  }

  update(id) {
    return this.runInstall(id, 'update');
  }

  async runInstall(id, kind) {
    const s = this.state;
    const p = this.product(id);
    if (!p || !s.ops.start(id, kind)) return;
    s.opErrors.delete(id);
    this.render();
    const reply = await this.call('install', id, this.formatChoice());
    if (reply.ok) {
      // A full bar, held long enough to be seen, before the card shows the new installed state.
      s.ops.event(id, 100);
      this.render();
      await pause(heldFor(s.ops.get(id), performance.now()));
      await this.loadLibrary();
      s.ops.finish(id);
      const now = this.product(id);
      if (!s.updatingAll.size) this.toasts.show(kind === 'update' ? `${p.name} is up to date` : `${p.name} is installed${now && now.installed ? ` (${now.installed.version})` : ''}`);
    } else {
      s.ops.finish(id);
      if (isSignedOut(reply)) this.signedOut(errorText(reply));
      else s.opErrors.set(id, errorText(reply));
      this.render();
      // A failed install may still have put some formats in place.
      this.loadLibrary();
    }
    s.updatingAll.delete(id);
    this.render();
  }

  updatable() {
    return updatableIds(this.model, (id) => this.state.ops.busy(id));
  }

  async updateAll() {
    const ids = this.updatable();
    if (ids.length === 0) return;
    for (const id of ids) this.state.updatingAll.add(id);
    await Promise.all(ids.map((id) => this.update(id)));
    const failed = ids.filter((id) => this.state.opErrors.has(id)).length;
    if (failed) this.toasts.show(`${plural(failed, 'update')} didn’t finish`, 'error');
    else this.toasts.show(`${plural(ids.length, 'plug-in')} updated`);
  }

  askRemove(id) {
    this.state.confirm = id;
    this.render();
  }

  cancelRemove(id) {
    if (this.state.confirm === id) this.state.confirm = null;
    this.render();
  }

  async remove(id) {
    const s = this.state;
    const p = this.product(id);
    s.confirm = null;
    if (!p || !s.ops.start(id, 'remove')) return this.render();
    s.opErrors.delete(id);
    this.render();
    const reply = await this.call('uninstall', id);
    if (reply.ok) {
      await pause(heldFor(s.ops.get(id), performance.now()));
      await this.loadLibrary();
      const n = typeof reply.data === 'number' ? reply.data : 0;
      this.toasts.show(n > 0 ? `${p.name} moved to the Trash` : `${p.name} wasn’t installed`);
    } else {
      s.opErrors.set(id, errorText(reply));
      this.loadLibrary();
    }
    s.ops.finish(id);
    this.render();
  }

  dismissError(id) {
    this.state.opErrors.delete(id);
    this.render();
    const card = this.library.cards.get(id);
    if (card) (card.firstAction() || card.el).focus();
  }

  onProgress(data) {
    if (!data || typeof data.id !== 'string') return;
    if (this.state.ops.event(data.id, data.pct)) this.render();
  }

  // ——— account ——————————————————————————————————————————————————

  authMode(mode) {
    const a = this.state.auth;
    a.mode = mode;
    a.error = null;
    a.busy = false;
    if (mode !== 'mfa') a.ticket = null;
    this.render();
  }

  async signIn(email, password) {
    const a = this.state.auth;
    a.busy = true;
    a.error = null;
    a.email = email;
    this.render();
    const reply = await this.call('login', email, password);
    a.busy = false;
    if (!reply.ok) {
      a.error = errorText(reply);
      this.render();
      return;
    }
    const d = reply.data;
    if (d && d.mfa === true && typeof d.ticket === 'string') {
      a.mode = 'mfa';
      a.ticket = d.ticket;
      this.render();
      return;
    }
    await this.afterSignIn();
  }

  /** An account request with the form busy meanwhile: its reply when it succeeded, else its refusal shown and null. */
  async accountRequest(ask, refused = () => {}) {
    const a = this.state.auth;
    a.busy = true;
    a.error = null;
    this.render();
    const reply = await ask();
    a.busy = false;
    if (reply.ok) return reply;
    a.error = errorText(reply);
    refused(reply);
    this.render();
    return null;
  }

  async verify(code) {
    const a = this.state.auth;
    if (a.busy) return;
    const reply = await this.accountRequest(
      () => this.call('mfa', a.ticket || '', code),
      (refusal) => {
        // An expired ticket cannot be retried: start again from the password.
        if (errorCode(refusal) === 'http-410') {
          a.mode = 'signin';
          a.ticket = null;
        }
      },
    );
    if (reply) await this.afterSignIn();
  }

  async signUp(name, email, password) {
    this.state.auth.email = email;
    if (await this.accountRequest(() => this.call('signup', name, email, password))) await this.afterSignIn();
  }

  async webSignIn(provider) {
    const a = this.state.auth;
    a.busy = true;
    a.error = null;
    a.provider = provider;
    this.render();
    const reply = await this.call('webSignIn', provider);
    a.busy = false;
    if (!reply.ok) {
      a.mode = a.mode === 'web' ? 'signin' : a.mode;
      a.error = errorText(reply);
    } else a.mode = 'web';
    this.render();
  }

  /** The local demo account: signed in, or made first when this data folder has none yet. */
  async signInDemo() {
    const demo = demoAccount(this.state.settings);
    const a = this.state.auth;
    if (!demo || a.busy) return;
    a.email = demo.email;
    const reply = await this.accountRequest(async () => {
      const login = await this.call('login', demo.email, demo.password);
      if (login.ok || errorCode(login) !== 'login') return login;
      return this.call('signup', demo.name, demo.email, demo.password);
    });
    if (reply) await this.afterSignIn();
  }

  async afterSignIn() {
    this.state.auth.busy = true;
    this.render();
    const reply = await this.loadLibrary();
    this.state.auth.busy = false;
    if (reply.ok && !reply.data) this.state.auth.error = 'Signing in didn’t finish. Try again.';
    this.render();
  }

  async signOut() {
    await this.call('logout');
    this.state.auth = { ...this.state.auth, mode: 'signin', busy: false, error: null, ticket: null };
    this.signedOut(null);
    this.sendStatus();
    this.render();
  }

  // ——— settings —————————————————————————————————————————————————

  loadSettings() {
    if (!this.settingsRun) this.settingsRun = this.readSettings().finally(() => (this.settingsRun = null));
    return this.settingsRun;
  }

  async readSettings() {
    const reply = await this.call('settings');
    if (reply.ok && reply.data && typeof reply.data === 'object') {
      this.state.settings = mergeSettings(this.state.settings, reply.data);
      this.state.settingsLoadError = null;
      if (this.state.lib) this.remodel();
    } else if (!reply.ok) this.state.settingsLoadError = errorText(reply);
    this.render();
  }

  async setSetting(key, value) {
    const s = this.state;
    if (!s.settings || s.settingsBusy.has(key)) return this.render();
    const before = key === 'au' || key === 'vst3' ? this.formatChoice()[key] : s.settings[key];
    const patch = patchFor(key, value, s.settings);
    s.settings = mergeSettings(s.settings, patch);
    s.settingsBusy.add(key);
    delete s.settingsErrors[key];
    this.remodel();
    this.render();
    const reply = await this.call('setSettings', patch);
    s.settingsBusy.delete(key);
    if (reply.ok && reply.data && typeof reply.data === 'object') {
      s.settings = mergeSettings(s.settings, reply.data);
    } else {
      // Nothing was stored: put the switch back and say why.
      s.settings = mergeSettings(s.settings, patchFor(key, before, s.settings));
      s.settingsErrors[key] = errorText(reply);
    }
    this.remodel();
    this.render();
  }

  async openFolder() {
    const reply = await this.call('openFolder');
    this.state.folderError = reply.ok ? null : errorText(reply);
    if (!reply.ok) this.toasts.show(errorText(reply), 'error');
    this.render();
  }

  async copyRoot() {
    const root = this.state.settings && typeof this.state.settings.root === 'string' ? this.state.settings.root : '';
    if (!root) return;
    const reply = await this.call('copy', root);
    this.toasts.show(reply.ok ? 'Path copied' : errorText(reply), reply.ok ? 'ok' : 'error');
  }

  openWeb(url) {
    if (typeof url === 'string' && url.startsWith('https://')) this.call('openWeb', url);
  }

  // ——— the Hub's own update ————————————————————————————————————————

  async checkHub(manual) {
    const hub = this.state.hub;
    if (hub.checking) return;
    hub.checking = true;
    if (manual) hub.checkError = null;
    this.render();
    const reply = await this.call('hubUpdate');
    hub.checking = false;
    if (reply.ok) {
      const rec = reply.data && typeof reply.data === 'object' && typeof reply.data.version === 'string' ? reply.data : null;
      hub.update = rec;
      hub.checked = true;
      hub.checkError = null;
      if (manual && rec) hub.dismissed = null;
    } else if (manual) hub.checkError = errorText(reply);
    this.render();
  }

  dismissHub() {
    const hub = this.state.hub;
    if (hub.update) hub.dismissed = hub.update.version;
    hub.error = null;
    hub.errorCode = null;
    this.render();
  }

  async hubInstall() {
    const hub = this.state.hub;
    if (hub.busy) return;
    hub.busy = true;
    hub.error = null;
    hub.errorCode = null;
    hub.phase = null;
    hub.pct = 0;
    this.render();
    const reply = await this.call('hubInstall');
    hub.busy = false;
    if (reply.ok) {
      hub.phase = 'restart';
    } else {
      hub.phase = null;
      if (errorCode(reply) === 'current') {
        hub.update = null;
        this.toasts.show(errorText(reply));
      } else {
        hub.error = errorText(reply);
        hub.errorCode = errorCode(reply);
        hub.downloadPage = downloadPage(reply);
      }
    }
    this.render();
  }

  onHubProgress(data) {
    const hub = this.state.hub;
    if (!hub.busy || !data || typeof data.phase !== 'string') return;
    hub.phase = data.phase;
    hub.pct = typeof data.pct === 'number' ? data.pct : hub.pct;
    this.render();
  }

  // ——— the window ——————————————————————————————————————————————

  windowCommand(cmd) {
    this.call('window', cmd);
  }

  onMenu(item) {
    if (!this.model) return;
    if (item === 'installed') {
      this.state.filter = 'installed';
      this.state.view = 'library';
      this.render();
    } else if (item === 'check') this.check();
    else if (item === 'updateAll') {
      this.state.view = 'library';
      this.render();
      this.updateAll();
    } else if (item === 'settings') this.showView('settings');
  }

  listen(on) {
    on('progress', (d) => this.onProgress(d));
    on('hubProgress', (d) => this.onHubProgress(d));
    on('stale', () => {
      if (this.model) this.loadLibrary();
      this.checkHub(false);
    });
    on('menu', (d) => this.onMenu(d));
    on('focus', (d) => {
      this.state.focused = d !== false;
      // A window that comes back without an entrance call must not stay faded out.
      if (d === true && this.root.classList.contains('leaving')) enter(this.root, true);
      this.render();
    });
    on('fullscreen', (d) => {
      this.state.fullscreen = d === true;
      this.render();
    });
    on('signinMfa', (ticket) => {
      if (typeof ticket !== 'string' || this.model) return;
      const a = this.state.auth;
      Object.assign(a, { mode: 'mfa', ticket, error: null, busy: false });
      this.state.view = 'signin';
      this.render();
    });
    on('signinError', (message) => {
      if (this.model) return;
      const a = this.state.auth;
      if (a.mode === 'web') a.mode = 'signin';
      a.error = typeof message === 'string' && message ? message : errorText(null);
      a.busy = false;
      this.render();
    });
    on('signedIn', () => this.loadLibrary());

    window.addEventListener('resize', () => this.render());
    document.addEventListener('keydown', (e) => this.shortcut(e));
    loopTab(this.root);

    let last = null;
    let at = 0;
    document.addEventListener('pointerover', (e) => {
      const t = e.target.closest && e.target.closest('button, a[href], input, [role="tab"], [role="radio"], [role="menuitem"]');
      if (t === last) return;
      last = t;
      if (!t || t.disabled || t.getAttribute('aria-disabled') === 'true' || t.readOnly) return;
      if (this.state.settings && this.state.settings.sounds === false) return;
      const now = performance.now();
      if (now - at < 45) return;
      at = now;
      this.call('hover');
    });
  }

  shortcut(e) {
    const mod = e.metaKey || e.ctrlKey;
    if (mod && e.key === ',') {
      e.preventDefault();
      this.showView('settings');
    } else if (mod && e.key === '1') {
      e.preventDefault();
      this.showView('library');
    } else if (mod && e.key === '2') {
      e.preventDefault();
      this.showView('settings');
    } else if (e.key === 'Escape' && this.state.confirm) {
      this.cancelRemove(this.state.confirm);
    }
  }

  // ——— the shell's calls ————————————————————————————————————————————

  hubEnter(coming) {
    enter(this.root, coming === true || coming === 'true');
  }

  hubShown() {
    this.root.classList.add('shown');
    this.lenses.sync(400);
    // Only where the user has not put the focus already: they may be typing by now.
    const focused = document.activeElement;
    if (this.state.view === 'signin' && (!focused || focused === document.body)) this.signin.focusFirst();
  }

  hubLeave() {
    return leave(this.root);
  }
}
