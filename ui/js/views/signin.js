// Sign in, create an account, the two-step code, and sign-in in the browser. Every refusal
// shows the message the account service gave, as it stands.

import { h, setText } from '../dom.js';
import { icon, brand } from '../icons.js';
import { browserSignIn, demoAccount } from '../settings.js';

const MODES = ['signin', 'signup', 'mfa', 'web'];

function field({ id, label, type = 'text', autocomplete, hint, inputmode, maxlength, placeholder }) {
  const input = h('input', { id, name: id, type, autocomplete, inputmode, maxlength, placeholder, spellcheck: 'false', autocapitalize: 'off', class: 'input' });
  const hintEl = hint ? h('span', { class: 'field-hint', id: `${id}-hint`, text: hint }) : null;
  if (hintEl) input.setAttribute('aria-describedby', hintEl.id);
  const el = h('div', { class: 'field' }, h('label', { for: id, text: label }), input, hintEl);
  return { el, input };
}

export class SignIn {
  constructor(app) {
    this.app = app;
    this.lastMode = null;

    // sign in
    this.email = field({ id: 'signin-email', label: 'Email', type: 'email', autocomplete: 'username', placeholder: 'you@example.com' });
    this.password = field({ id: 'signin-password', label: 'Password', type: 'password', autocomplete: 'current-password' });
    this.signinButton = h('button', { type: 'submit', class: 'button primary wide' }, h('span', { class: 'label', text: 'Sign in' }), h('span', { class: 'spinner', 'aria-hidden': 'true' }));
    this.signinForm = h(
      'form',
      { class: 'auth-form', novalidate: true, 'aria-labelledby': 'signin-title', on: { submit: (e) => this.submit(e, 'signin') } },
      this.email.el,
      this.password.el,
      this.signinButton,
    );

    // sign up
    this.name = field({ id: 'signup-name', label: 'Name', autocomplete: 'name', hint: 'Optional. Shown on your account.' });
    this.newEmail = field({ id: 'signup-email', label: 'Email', type: 'email', autocomplete: 'email', placeholder: 'you@example.com' });
    this.newPassword = field({ id: 'signup-password', label: 'Password', type: 'password', autocomplete: 'new-password', hint: 'At least 8 characters.' });
    this.signupButton = h('button', { type: 'submit', class: 'button primary wide' }, h('span', { class: 'label', text: 'Create account' }), h('span', { class: 'spinner', 'aria-hidden': 'true' }));
    this.signupForm = h(
      'form',
      { class: 'auth-form', novalidate: true, 'aria-labelledby': 'signin-title', on: { submit: (e) => this.submit(e, 'signup') } },
      this.name.el,
      this.newEmail.el,
      this.newPassword.el,
      this.signupButton,
    );

    // two-step
    this.code = field({ id: 'mfa-code', label: 'Code', autocomplete: 'one-time-code', inputmode: 'numeric', maxlength: '9', placeholder: '000 000' });
    this.code.input.classList.add('code');
    this.code.input.addEventListener('input', () => this.codeTyped());
    this.mfaButton = h('button', { type: 'submit', class: 'button primary wide' }, h('span', { class: 'label', text: 'Verify' }), h('span', { class: 'spinner', 'aria-hidden': 'true' }));
    this.mfaForm = h(
      'form',
      { class: 'auth-form', novalidate: true, 'aria-labelledby': 'signin-title', on: { submit: (e) => this.submit(e, 'mfa') } },
      this.code.el,
      this.mfaButton,
      h('button', { type: 'button', class: 'button quiet wide', on: { click: () => app.authMode('signin') } }, icon('back'), h('span', { text: 'Use another account' })),
    );

    // waiting for the browser
    this.webText = h('p', { class: 'web-text' });
    this.webPane = h(
      'div',
      { class: 'web-wait' },
      h('div', { class: 'web-orb', 'aria-hidden': 'true' }, icon('globe')),
      this.webText,
      h('div', { class: 'web-actions' },
        h('button', { type: 'button', class: 'button secondary', on: { click: () => app.webSignIn(app.state.auth.provider) } }, h('span', { text: 'Open the browser again' })),
        h('button', { type: 'button', class: 'button quiet', on: { click: () => app.authMode('signin') } }, h('span', { text: 'Cancel' })),
      ),
    );

    this.error = h('div', { class: 'alert', role: 'alert', hidden: true }, icon('warning'), h('span', { class: 'alert-text' }));

    this.google = h('button', { type: 'button', class: 'button provider', on: { click: () => app.webSignIn('google') } }, brand('google'), h('span', { text: 'Google' }));
    this.apple = h('button', { type: 'button', class: 'button provider', on: { click: () => app.webSignIn('apple') } }, brand('apple'), h('span', { text: 'Apple' }));
    this.site = h('button', { type: 'button', class: 'button provider', on: { click: () => app.webSignIn('') } }, icon('globe'), h('span', { text: 'Other' }));
    this.providers = h(
      'div',
      { class: 'providers' },
      h('div', { class: 'divider', role: 'presentation' }, h('span', { text: 'or continue in the browser' })),
      h('div', { class: 'provider-row', role: 'group', 'aria-label': 'Continue in the browser' }, this.google, this.apple, this.site),
    );

    // Local mode's demo account, so a first start without the run script is no dead end.
    this.demoEmail = h('code', { class: 'demo-value' });
    this.demoPassword = h('code', { class: 'demo-value' });
    this.demoButton = h('button', { type: 'button', class: 'button secondary wide', on: { click: () => app.signInDemo() } }, icon('person'), h('span', { class: 'label', text: 'Use the demo account' }));
    this.demo = h(
      'section',
      { class: 'demo', 'aria-labelledby': 'demo-title', hidden: true },
      h('p', { class: 'demo-title', id: 'demo-title', text: 'Demo account' }),
      h('p', { class: 'demo-text', text: 'This Hub answers from the local demo server. Sign in with:' }),
      h('dl', { class: 'demo-pairs' }, h('dt', { text: 'Email' }), h('dd', {}, this.demoEmail), h('dt', { text: 'Password' }), h('dd', {}, this.demoPassword)),
      this.demoButton,
    );

    this.switchText = h('span');
    this.switchButton = h('button', { type: 'button', class: 'link', on: { click: () => app.authMode(app.state.auth.mode === 'signup' ? 'signin' : 'signup') } });
    this.switcher = h('p', { class: 'auth-switch' }, this.switchText, ' ', this.switchButton);

    this.title = h('h1', { id: 'signin-title' });
    this.lede = h('p', { class: 'lede' });

    this.panel = h(
      'section',
      { class: 'auth-panel', 'aria-labelledby': 'signin-title' },
      h('div', { class: 'auth-card', dataset: { enter: '' } }, this.title, this.lede, this.error, (this.slot = h('div', { class: 'auth-slot' })), this.demo, this.providers, this.switcher),
    );

    this.el = h(
      'div',
      { class: 'view view-signin', id: 'view-signin' },
      h(
        'aside',
        { class: 'auth-art', 'aria-hidden': 'true' },
        h('div', { class: 'art-waves' }),
        h('img', { class: 'art-lines', src: 'img/waves.svg', alt: '' }),
        h('div', { class: 'art-copy', dataset: { enter: '' } },
          h('img', { class: 'art-mark', src: 'img/mark.svg', alt: '' }),
          h('p', { class: 'art-name', text: 'QuorDSP Hub' }),
          h('p', { class: 'art-line', text: 'Every QuorDSP plug-in you own, installed and kept up to date.' }),
        ),
      ),
      this.panel,
    );

    for (const f of [this.email, this.password, this.newEmail, this.newPassword, this.name]) f.input.addEventListener('input', () => this.enable());
  }

  submit(e, mode) {
    e.preventDefault();
    const a = this.app;
    if (a.state.auth.busy || !this.ready(mode)) return;
    if (mode === 'signin') a.signIn(this.email.input.value, this.password.input.value);
    else if (mode === 'signup') a.signUp(this.name.input.value, this.newEmail.input.value, this.newPassword.input.value);
    else a.verify(this.code.input.value);
  }

  ready(mode) {
    if (mode === 'signin') return this.email.input.value.trim() !== '' && this.password.input.value !== '';
    if (mode === 'signup') return this.newEmail.input.value.trim() !== '' && this.newPassword.input.value !== '';
    return this.code.input.value.replace(/\s/g, '') !== '';
  }

  codeTyped() {
    this.enable();
    // Six digits is a whole code: send it without waiting for Enter.
    const digits = this.code.input.value.replace(/\s/g, '');
    if (/^\d{6}$/.test(digits) && !this.app.state.auth.busy) this.app.verify(this.code.input.value);
  }

  enable() {
    const busy = this.app.state.auth.busy;
    this.signinButton.disabled = busy || !this.ready('signin');
    this.signupButton.disabled = busy || !this.ready('signup');
    this.mfaButton.disabled = busy || !this.ready('mfa');
  }

  update(s) {
    const { mode, busy, error, provider } = s.auth;
    const changed = mode !== this.lastMode;
    this.lastMode = mode;

    const titles = {
      signin: ['Sign in', 'Welcome back. Use your QuorDSP account.'],
      signup: ['Create your account', 'One account for every QuorDSP plug-in you own.'],
      mfa: ['Two-step sign in', 'Enter the 6-digit code from your authenticator app.'],
      web: ['Finish in your browser', ''],
    };
    setText(this.title, titles[mode][0]);
    setText(this.lede, titles[mode][1]);
    this.lede.hidden = !titles[mode][1];

    // Only the form in use is in the document, so its fields are the only ones with their labels.
    const form = { signin: this.signinForm, signup: this.signupForm, mfa: this.mfaForm, web: this.webPane }[mode];
    if (this.slot.firstChild !== form) this.slot.replaceChildren(form);
    this.providers.hidden = mode === 'mfa' || mode === 'web' || !browserSignIn(s.settings);
    const demo = demoAccount(s.settings);
    this.demo.hidden = !demo || mode !== 'signin';
    if (demo) {
      setText(this.demoEmail, demo.email);
      setText(this.demoPassword, demo.password);
    }
    this.demoButton.disabled = busy;
    this.switcher.hidden = mode === 'mfa' || mode === 'web';
    const via = provider === 'google' ? 'Google' : provider === 'apple' ? 'Apple' : 'QuorDSP';
    setText(this.webText, `We opened the QuorDSP sign-in page with ${via} in your browser. Finish there and the Hub picks it up by itself.`);

    setText(this.switchText, mode === 'signup' ? 'Already have an account?' : 'New to QuorDSP?');
    setText(this.switchButton, mode === 'signup' ? 'Sign in' : 'Create an account');

    this.error.hidden = !error;
    setText(this.error.querySelector('.alert-text'), error || '');

    this.el.classList.toggle('busy', busy);
    for (const b of [this.signinButton, this.signupButton, this.mfaButton]) b.classList.toggle('working', busy);
    for (const f of [this.email, this.password, this.name, this.newEmail, this.newPassword, this.code]) f.input.readOnly = busy;
    for (const b of [this.google, this.apple, this.site]) b.disabled = busy;
    this.enable();

    if (changed) {
      if (mode === 'mfa') this.code.input.value = '';
      if (mode === 'signup' && !this.newEmail.input.value) this.newEmail.input.value = this.email.input.value;
      if (mode === 'signin' && s.auth.email && !this.email.input.value) this.email.input.value = s.auth.email;
      this.enable();
      if (this.el.isConnected && s.view === 'signin') this.focusFirst();
    }
    if (error && mode === 'mfa' && !busy) {
      this.code.input.select();
    }
  }

  focusFirst() {
    const mode = this.app.state.auth.mode;
    const target = {
      signin: this.email.input.value ? this.password.input : this.email.input,
      signup: this.name.input,
      mfa: this.code.input,
      web: this.webPane.querySelector('button'),
    }[mode];
    if (target && document.activeElement !== target) target.focus({ preventScroll: true });
  }
}

export { MODES };
