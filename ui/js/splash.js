// The splash card. The shell calls splashInit with the version record, splashStep for each
// loading step the Hub page reports, splashIn when the card's entrance starts and splashDone
// when it is about to hand over to the window. The card is complete without any of them.

const $ = (id) => document.getElementById(id);
let shown = 0;

function setStep(text, fraction) {
  if (typeof text === 'string' && text.trim() !== '') $('splash-step').textContent = text;
  let f = typeof fraction === 'number' && Number.isFinite(fraction) ? fraction : 0;
  if (f > 1) f /= 100; // a percentage
  f = Math.max(0, Math.min(1, f));
  // A step without a figure, or one behind the last, leaves the bar where it is.
  if (f > shown) {
    shown = f;
    $('splash-fill').style.setProperty('--f', String(f));
    $('splash-bar').setAttribute('aria-valuenow', String(Math.round(f * 100)));
  }
}

window.splashInit = (info) => {
  const v = info && typeof info.version === 'string' && info.version ? info.version : 'dev';
  const b = info && typeof info.build === 'string' && info.build && info.build !== '0' ? info.build : '';
  $('splash-version').textContent = b ? `Version ${v} (${b})` : `Version ${v}`;
};

window.splashStep = (key, text, n) => {
  setStep(text, n);
  document.body.dataset.step = typeof key === 'string' ? key : '';
};

window.splashIn = () => {
  document.body.classList.remove('in');
  void document.body.offsetWidth; // restart the entrance if it is asked for twice
  document.body.classList.add('in');
};

window.splashDone = () => {
  setStep('', 1);
  document.body.classList.add('done');
  document.querySelector('.card').setAttribute('aria-busy', 'false');
};

window.splashInit(null);
