// A recording stand-in for the native side of the bridge, behaving like the Hub in local mode:
// the mock's accounts (two-step for "+2fa" addresses, code 730914), a demo catalogue with some
// plug-ins installed, installs that report progress, settings with their extras, and the Hub's
// own update. Every request the page posts is recorded; tests push events with emit().
//
// Requests are checked the way the real bridge checks them, so a page that posts a malformed
// body or an unknown command gets the same answer it would get in the app.

export const SITE = 'https://quordsp.com';
export const HOME = '/home/demo';
/** The folder the settings screen names: where Linux hosts look for VST3 plug-ins. */
export const ROOT = `${HOME}/.vst3`;
/** The demo account local mode offers, as the settings reply names it. */
export const DEMO = { name: 'Demo User', email: 'demo@quordsp.com', password: 'hub-demo-2026' };

export const MESSAGES = {
  login: 'Wrong email or password.',
  email: 'That email doesn’t look right.',
  password: 'Use at least 8 characters for the password.',
  exists: 'There’s already an account with this email. Sign in instead.',
  expired: 'That sign in has expired. Enter your email and password again.',
  code: 'That code didn’t work. Check the app and try again.',
  auth: 'Please sign in again.',
  offline: 'Can’t reach QuorDSP. Check your connection.',
  local: 'Signing in in the browser needs the QuorDSP server. Use your email here.',
  unknown: 'Unknown plugin',
  pick: 'Pick AU or VST3 first',
  current: 'The Hub is up to date',
  loginItem: 'macOS didn’t let the Hub change Open at Login: ',
};

const COMMANDS = [
  'library', 'login', 'mfa', 'signup', 'logout', 'webSignIn', 'status', 'window', 'settings', 'setSettings',
  'hover', 'splash', 'ready', 'veil', 'openFolder', 'copy', 'openWeb', 'uninstall', 'hubUpdate', 'hubInstall', 'install',
];

const fmt = (id, f) => ({ url: `https://downloads.quordsp.com/${id}-${f}.zip`, sha256: 'ab'.repeat(32), size: 18_000_000 });

export function demoCatalogue() {
  return [
    { id: 'aurora', name: 'Aurora Reverb', sub: 'Lush algorithmic halls and plates', price: '$79', version: '2.1.0', bundleId: 'com.quordsp.aurora', formats: { au: fmt('aurora', 'au'), vst3: fmt('aurora', 'vst3') } },
    { id: 'driftwood', name: 'Driftwood Tape', sub: 'Tape saturation, wow and flutter', price: 49, version: '1.4.2', bundleId: 'com.quordsp.driftwood', formats: { au: fmt('driftwood', 'au'), vst3: fmt('driftwood', 'vst3') } },
    { id: 'prism', name: 'Prism EQ', sub: 'Linear-phase mastering equaliser', price: 129, version: '3.0.1', bundleId: 'com.quordsp.prism', formats: { au: fmt('prism', 'au'), vst3: fmt('prism', 'vst3') } },
    { id: 'tidal', name: 'Tidal Comp', sub: 'Program-dependent bus compressor', price: '$59', version: '1.2.0', bundleId: 'com.quordsp.tidal', formats: { au: fmt('tidal', 'au'), vst3: fmt('tidal', 'vst3') } },
    { id: 'ember', name: 'Ember Drive', sub: 'Warm tube distortion', price: 0, version: '1.0.4', bundleId: 'com.quordsp.ember', formats: { au: fmt('ember', 'au'), vst3: fmt('ember', 'vst3') } },
    { id: 'halo', name: 'Halo Chorus', sub: 'Vintage ensemble chorus', price: 39, version: '1.10.0', bundleId: 'com.quordsp.halo', formats: { vst3: fmt('halo', 'vst3') } },
  ];
}

/** What the demo computer has installed at the start: bundle id → {version, formats}. */
export function demoInstalled() {
  return {
    'com.quordsp.aurora': { version: '2.0.3', formats: { au: `${HOME}/Library/Audio/Plug-Ins/Components/Aurora.component`, vst3: `${ROOT}/Aurora.vst3` } },
    'com.quordsp.tidal': { version: '1.2.0', formats: { vst3: `${ROOT}/Tidal.vst3` } },
    'com.quordsp.halo': { version: '1.9.2', formats: { vst3: `${ROOT}/Halo.vst3` } },
  };
}

const DIRS = { au: [`${HOME}/Library/Audio/Plug-Ins/Components`, 'component'], vst3: [ROOT, 'vst3'] };

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

const fail = (error, code) => Object.assign(new Error(error), { hub: { ok: false, error, code } });

export class StandIn {
  constructor(opts = {}) {
    this.opts = opts;
    this.users = new Map(
      Object.entries(opts.users ?? {
        [DEMO.email]: { name: DEMO.name, password: DEMO.password },
        'sam+2fa@quordsp.com': { name: 'Sam Rivera', password: 'studio-time-24' },
      }),
    );
    this.signedIn = opts.signedIn ?? null; // email
    this.catalogue = opts.catalogue ?? demoCatalogue();
    this.installed = opts.installed ?? demoInstalled();
    this.bundle = opts.bundle === undefined ? { name: 'Shortcut', sub: 'All six QuorDSP plug-ins, one price, every update included.', price: 199, url: `${SITE}/shortcuts` } : opts.bundle;
    this.stored = opts.settings ?? {};
    this.loginItem = false;
    this.loginItemError = opts.loginItemError ?? null; // the system's description when it refuses
    this.local = opts.local ?? true;
    this.lensNative = opts.lensNative ?? false;
    this.veil = opts.veil ?? false; // the shell's veil: false where it has none (a hidden window)
    this.veils = []; // each veil request with the view and chrome shown when it came
    this.hubOffer = opts.hubOffer ?? null;
    this.version = opts.version ?? '1.4.0';
    this.stepMs = opts.stepMs ?? 30;
    this.failures = new Map(); // fn or fn:id → reply (once) or function
    this.holds = new Map(); // fn:id → deferred controller
    this.calls = [];
    this.page = null;
    this.replyDelay = opts.replyDelay ?? 0;
  }

  // ——— wiring ———

  async attach(page) {
    this.page = page;
    await page.exposeBinding('__hubPost', (_src, body) => this.receive(body));
    await page.addInitScript(() => {
      window.webkit = { messageHandlers: { hub: { postMessage: (body) => window.__hubPost(body) } } };
    });
  }

  async emit(name, data = null) {
    await this.page.evaluate(([n, d]) => window.__hubEmit && window.__hubEmit(n, d), [name, data]);
  }

  // ——— test controls ———

  /** The next call of fn (optionally for one product id) fails with this message and code. */
  failNext(fn, error, code = 'error', id = null) {
    this.failures.set(id === null ? fn : `${fn}:${id}`, { ok: false, error, code });
  }

  /**
   * Holds the next "install"/"hubInstall" for id until the test settles it: the returned
   * controller emits progress and then resolves or fails the request.
   */
  hold(fn, id = '') {
    const d = deferred();
    const key = `${fn}:${id}`;
    const ctl = {
      started: deferred(),
      progress: (pct, phase) => (fn === 'hubInstall' ? this.emit('hubProgress', { phase, pct }) : this.emit('progress', { id, pct })),
      resolve: () => d.resolve(),
      fail: (error, code = 'error') => d.reject(fail(error, code)),
      done: d.promise,
    };
    this.holds.set(key, ctl);
    return ctl;
  }

  callsOf(fn) {
    return this.calls.filter((c) => c.fn === fn);
  }

  last(fn) {
    const all = this.callsOf(fn);
    return all.length ? all[all.length - 1] : null;
  }

  async waitForCall(fn, pred = () => true, timeout = 10000) {
    const start = Date.now();
    for (;;) {
      const hit = this.calls.find((c) => c.fn === fn && pred(c));
      if (hit) return hit;
      if (Date.now() - start > timeout) throw new Error(`no "${fn}" call within ${timeout} ms; calls: ${this.calls.map((c) => c.fn).join(', ')}`);
      await new Promise((r) => setTimeout(r, 20));
    }
  }

  // ——— the bridge ———

  async receive(body) {
    if (!body || typeof body !== 'object' || Array.isArray(body) || typeof body.fn !== 'string') return { ok: false, error: 'Bad call' };
    const args = Array.isArray(body.args) ? body.args : [];
    const call = { fn: body.fn, args, at: Date.now() };
    this.calls.push(call);
    if (body.fn === 'lens') return { ok: true, data: this.lensNative };
    if (!COMMANDS.includes(body.fn)) return { ok: false, error: `Unknown call ${body.fn}`, code: 'error' };
    if (this.replyDelay) await new Promise((r) => setTimeout(r, this.replyDelay));
    const key = [`${body.fn}:${typeof args[0] === 'string' ? args[0] : ''}`, body.fn].find((k) => this.failures.has(k));
    if (key) {
      const r = this.failures.get(key);
      this.failures.delete(key);
      return r;
    }
    try {
      const data = await this[`cmd_${body.fn}`](args);
      call.reply = { ok: true, data: data === undefined ? null : data };
    } catch (e) {
      call.reply = e.hub ?? { ok: false, error: String(e.message), code: 'error' };
    }
    return call.reply;
  }

  str(args, i) {
    return typeof args[i] === 'string' ? args[i] : '';
  }

  me() {
    if (!this.signedIn) return null;
    const u = this.users.get(this.signedIn);
    return u ? { name: u.name, email: this.signedIn } : null;
  }

  library() {
    const me = this.me();
    if (!me) return null;
    const plugins = this.catalogue.map((p) => {
      const id = typeof p.id === 'string' ? p.id : '';
      const bid = typeof p.bundleId === 'string' ? p.bundleId : `com.quillotter.${id}`;
      const rec = { ...structuredClone(p), installed: this.installed[bid] ? structuredClone(this.installed[bid]) : null };
      if (!('url' in rec)) rec.url = `${SITE}/${id}`;
      if (!('sub' in rec)) rec.sub = '';
      return rec;
    });
    const lib = { me, plugins };
    if (this.bundle) lib.bundle = this.bundle;
    return lib;
  }

  cmd_library() {
    return this.library();
  }

  cmd_login(args) {
    const email = this.str(args, 0).trim().toLowerCase();
    const u = this.users.get(email);
    if (!u || u.password !== this.str(args, 1)) throw fail(MESSAGES.login, 'login');
    if (email.includes('+2fa')) return { mfa: true, ticket: `mfa.${email}` };
    this.signedIn = email;
    return null;
  }

  cmd_mfa(args) {
    const ticket = this.str(args, 0);
    const email = ticket.startsWith('mfa.') ? ticket.slice(4) : '';
    if (!this.users.has(email)) throw fail(MESSAGES.expired, 'http-410');
    if (this.str(args, 1).replace(/ /g, '') !== '730914') throw fail(MESSAGES.code, 'http-403');
    this.signedIn = email;
    return null;
  }

  cmd_signup(args) {
    const email = this.str(args, 1).trim().toLowerCase();
    if (!/^[^@\s]+@[^@\s]+\.[^@\s]+$/.test(email)) throw fail(MESSAGES.email, 'email');
    if ([...this.str(args, 2)].length < 8) throw fail(MESSAGES.password, 'password');
    if (this.users.has(email)) throw fail(MESSAGES.exists, 'exists');
    const name = this.str(args, 0).trim() || email.split('@')[0];
    this.users.set(email, { name, password: this.str(args, 2) });
    this.signedIn = email;
    return null;
  }

  cmd_logout() {
    this.signedIn = null;
    return null;
  }

  cmd_webSignIn() {
    if (this.local) throw fail(MESSAGES.local, 'local');
    return null;
  }

  cmd_settings() {
    const s = { formats: { au: true, vst3: true }, ...structuredClone(this.stored) };
    s.root = ROOT;
    s.version = this.version;
    s.backend = this.local ? 'local' : 'https://api.quordsp.com';
    if (this.local) s.demo = { ...DEMO };
    if (!('openAtLogin' in s)) s.openAtLogin = this.loginItem;
    return s;
  }

  cmd_setSettings(args) {
    const patch = args[0] && typeof args[0] === 'object' && !Array.isArray(args[0]) ? args[0] : {};
    if (typeof patch.openAtLogin === 'boolean') {
      if (this.loginItemError) throw fail(MESSAGES.loginItem + this.loginItemError, 'error');
      this.loginItem = patch.openAtLogin;
    }
    this.stored = { formats: { au: true, vst3: true }, ...this.stored, ...structuredClone(patch) };
    return structuredClone(this.stored);
  }

  async cmd_install(args) {
    const id = this.str(args, 0);
    const choice = args.length >= 2 && args[1] && typeof args[1] === 'object' && !Array.isArray(args[1]) ? args[1] : {};
    const lib = this.library();
    const p = lib && lib.plugins.find((x) => x.id === id);
    if (!p) throw fail(MESSAGES.unknown, 'error');
    const offered = p.formats && typeof p.formats === 'object' ? p.formats : {};
    const have = (p.installed && p.installed.formats) || {};
    const chosen = ['au', 'vst3'].filter((f) => (choice[f] === true || f in have) && f in offered);
    if (chosen.length === 0) throw fail(MESSAGES.pick, 'error');
    const hold = this.holds.get(`install:${id}`);
    if (hold) {
      this.holds.delete(`install:${id}`);
      hold.started.resolve();
      await hold.done;
    } else {
      for (const pct of [0, 18, 45, 71, 90, 96, 100]) {
        await this.emit('progress', { id, pct });
        await new Promise((r) => setTimeout(r, this.stepMs));
      }
    }
    const formats = { ...have };
    for (const f of chosen) formats[f] = `${DIRS[f][0]}/${p.name.split(' ')[0]}.${DIRS[f][1]}`;
    this.installed[p.bundleId] = { version: p.version, formats };
    return null;
  }

  cmd_uninstall(args) {
    const id = this.str(args, 0);
    const p = this.catalogue.find((x) => x.id === id);
    const bid = p && typeof p.bundleId === 'string' ? p.bundleId : `com.quillotter.${id}`;
    const inst = this.installed[bid];
    delete this.installed[bid];
    return inst ? Object.keys(inst.formats).length : 0;
  }

  cmd_hubUpdate() {
    return this.hubOffer;
  }

  async cmd_hubInstall() {
    if (!this.hubOffer) throw fail(MESSAGES.current, 'current');
    const hold = this.holds.get('hubInstall:');
    if (hold) {
      this.holds.delete('hubInstall:');
      hold.started.resolve();
      await hold.done;
      return null;
    }
    for (const pct of [0, 25, 60, 99]) {
      await this.emit('hubProgress', { phase: 'download', pct });
      await new Promise((r) => setTimeout(r, this.stepMs));
    }
    await this.emit('hubProgress', { phase: 'install', pct: 100 });
    return null;
  }

  cmd_status() {}
  cmd_window() {}
  cmd_hover() {}
  cmd_splash() {}
  cmd_ready() {}
  async cmd_veil([mode]) {
    // What the page shows when it asks: the view and the chrome around it, all of which the
    // picture taken at "pic" holds.
    const shown = await this.page.evaluate(() => {
      const seen = (el) => Boolean(el && el.getClientRects().length > 0);
      const tab = document.querySelector('.strip-tools [role="tab"][aria-selected="true"]');
      return {
        heading: document.querySelector('.view-host h1')?.textContent ?? null,
        chrome: {
          view: document.getElementById('app').dataset.view,
          tab: seen(tab) ? tab.id : null,
          banner: seen(document.querySelector('.notices .banner')),
        },
      };
    });
    this.veils.push({ mode, ...shown });
    return this.veil;
  }
  cmd_openFolder() {}
  cmd_copy() {}
  cmd_openWeb() {}
}
