// Sign in with a password and a two-step code, sign up, sign in through the browser, sign out.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openHub, stop, StandIn, realProblems } from '../support/harness.mjs';
import { MESSAGES, DEMO } from '../support/standin.mjs';

after(stop);

const alert = (page) => page.locator('.auth-card [role="alert"]');

test('sign in with a two-step code, with every refusal shown as it stands', async () => {
  const { page, standin, problems, close } = await openHub({ standin: new StandIn() });
  await page.getByRole('heading', { name: 'Sign in' }).waitFor();

  await page.getByLabel('Email').fill('sam+2fa@quordsp.com');
  await page.getByLabel('Password').fill('wrong-password');
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
  await assert.doesNotReject(alert(page).getByText(MESSAGES.login, { exact: true }).waitFor());

  await page.getByLabel('Password').fill('studio-time-24');
  await page.keyboard.press('Enter');
  await page.getByRole('heading', { name: 'Two-step sign in' }).waitFor();
  assert.deepEqual(standin.last('login').args, ['sam+2fa@quordsp.com', 'studio-time-24']);
  assert.equal(await alert(page).isHidden(), true, 'the old error is gone');

  await page.getByLabel('Code').fill('111111');
  await alert(page).getByText(MESSAGES.code, { exact: true }).waitFor();
  assert.deepEqual(standin.last('mfa').args, ['mfa.sam+2fa@quordsp.com', '111111']);

  // the same ticket can be tried again; six digits send themselves
  await page.getByLabel('Code').fill('730 914');
  await page.getByRole('heading', { name: 'Plug-ins' }).waitFor();
  assert.deepEqual(standin.last('mfa').args, ['mfa.sam+2fa@quordsp.com', '730 914']);
  await page.getByText('Signed in as Sam Rivera').waitFor();
  const status = standin.last('status').args[0];
  assert.deepEqual(status, { name: 'Sam Rivera', updates: 2, busy: false });
  assert.deepEqual(realProblems(problems), []);
  await close();
});

test('an expired two-step ticket sends the user back to the password', async () => {
  const { page, standin, close } = await openHub();
  await page.getByLabel('Email').fill('sam+2fa@quordsp.com');
  await page.getByLabel('Password').fill('studio-time-24');
  await page.keyboard.press('Enter');
  await page.getByLabel('Code').waitFor();
  standin.failNext('mfa', MESSAGES.expired, 'http-410');
  await page.getByLabel('Code').fill('730914');
  await page.getByRole('heading', { name: 'Sign in' }).waitFor();
  await alert(page).getByText(MESSAGES.expired, { exact: true }).waitFor();
  assert.equal(await page.getByLabel('Email').inputValue(), 'sam+2fa@quordsp.com', 'the email is kept');
  await close();
});

test('sign up: the service’s checks are shown, then the new account is signed in', async () => {
  const { page, standin, close } = await openHub();
  await page.getByRole('button', { name: 'Create an account' }).click();
  await page.getByRole('heading', { name: 'Create your account' }).waitFor();
  const create = page.getByRole('button', { name: 'Create account' });
  assert.equal(await create.isDisabled(), true, 'nothing to send yet');

  await page.getByLabel('Name').fill('Robin Vale');
  await page.getByLabel('Email').fill('robin@quordsp');
  await page.getByLabel('Password').fill('short');
  await create.click();
  await alert(page).getByText(MESSAGES.email, { exact: true }).waitFor();

  await page.getByLabel('Email').fill('robin@quordsp.com');
  await create.click();
  await alert(page).getByText(MESSAGES.password, { exact: true }).waitFor();

  await page.getByLabel('Email').fill('demo@quordsp.com');
  await page.getByLabel('Password').fill('long enough pass');
  await create.click();
  await alert(page).getByText(MESSAGES.exists, { exact: true }).waitFor();

  await page.getByLabel('Email').fill('robin@quordsp.com');
  await create.click();
  await page.getByRole('heading', { name: 'Plug-ins' }).waitFor();
  assert.deepEqual(standin.last('signup').args, ['Robin Vale', 'robin@quordsp.com', 'long enough pass']);
  await page.getByText('Signed in as Robin Vale').waitFor();
  await close();
});

test('local mode offers the demo account instead of the browser, made on first use', async () => {
  for (const { users, calls } of [
    { users: {}, calls: ['login', 'signup'] },
    { users: undefined, calls: ['login'] },
  ]) {
    const { page, standin, close } = await openHub({ standin: new StandIn({ users }) });
    await page.getByRole('heading', { name: 'Sign in' }).waitFor();
    assert.equal(await page.getByRole('group', { name: 'Continue in the browser' }).count(), 0, 'no browser sign-in without a server');
    const demo = page.getByRole('region', { name: 'Demo account' });
    assert.deepEqual(await demo.locator('dd').allTextContents(), [DEMO.email, DEMO.password]);
    await demo.getByRole('button', { name: 'Use the demo account' }).click();
    await page.getByText(`Signed in as ${DEMO.name}`).waitFor();
    const made = standin.calls.filter((c) => c.fn === 'login' || c.fn === 'signup');
    assert.deepEqual(made.map((c) => c.fn), calls);
    assert.deepEqual(made[0].args, [DEMO.email, DEMO.password]);
    if (calls.includes('signup')) assert.deepEqual(made[1].args, [DEMO.name, DEMO.email, DEMO.password]);
    await close();
  }
});

test('a demo account that cannot be made says why, and the form still works', async () => {
  const standin = new StandIn({ users: {} });
  const { page, close } = await openHub({ standin });
  standin.failNext('signup', MESSAGES.exists, 'exists');
  await page.getByRole('button', { name: 'Use the demo account' }).click();
  await alert(page).getByText(MESSAGES.exists, { exact: true }).waitFor();
  assert.equal(await page.getByRole('button', { name: 'Use the demo account' }).isEnabled(), true);
  await close();
});

test('signing in in the browser where a server is configured, answered with events', async () => {
  const { page, standin, close } = await openHub({ standin: new StandIn({ local: false }) });
  assert.equal(await page.getByRole('region', { name: 'Demo account' }).count(), 0, 'a server has no demo account to offer');
  await page.getByRole('button', { name: 'Apple' }).click();
  await page.getByRole('heading', { name: 'Finish in your browser' }).waitFor();
  assert.deepEqual(standin.last('webSignIn').args, ['apple']);

  await standin.emit('signinError', 'Couldn’t sign in. Try again.');
  await alert(page).getByText('Couldn’t sign in. Try again.', { exact: true }).waitFor();
  await page.getByRole('heading', { name: 'Sign in' }).waitFor();

  await page.getByRole('button', { name: 'Other' }).click();
  await page.getByRole('heading', { name: 'Finish in your browser' }).waitFor();
  assert.deepEqual(standin.last('webSignIn').args, ['']);

  await standin.emit('signinMfa', 'mfa.sam+2fa@quordsp.com');
  await page.getByRole('heading', { name: 'Two-step sign in' }).waitFor();
  await page.getByLabel('Code').fill('730914');
  await page.getByRole('heading', { name: 'Plug-ins' }).waitFor();
  assert.deepEqual(standin.last('mfa').args, ['mfa.sam+2fa@quordsp.com', '730914']);
  await close();
});

test('"signedIn" from the browser loads the library', async () => {
  const standin = new StandIn({ local: false });
  const { page, close } = await openHub({ standin });
  await page.getByRole('button', { name: 'Google' }).click();
  await page.getByRole('heading', { name: 'Finish in your browser' }).waitFor();
  standin.signedIn = 'demo@quordsp.com';
  await standin.emit('signedIn', null);
  await page.getByRole('heading', { name: 'Plug-ins' }).waitFor();
  await close();
});

test('sign out from the account menu', async () => {
  const standin = new StandIn({ signedIn: 'demo@quordsp.com' });
  const { page, close } = await openHub({ standin });
  await page.getByRole('button', { name: 'Account: Demo User' }).click();
  await page.getByRole('menuitem', { name: 'Sign out' }).click();
  await page.getByRole('heading', { name: 'Sign in' }).waitFor();
  assert.equal(standin.callsOf('logout').length, 1);
  assert.deepEqual(standin.last('status').args[0], { updates: 0, busy: false }, 'the status item names nobody');
  assert.equal(await page.getByRole('tab', { name: /Plug-ins/ }).count(), 0, 'no sections while signed out');
  await close();
});

test('a session the server dropped shows the sign-in with its message', async () => {
  const standin = new StandIn({ signedIn: 'demo@quordsp.com' });
  standin.failNext('library', MESSAGES.auth, 'auth');
  const { page, close } = await openHub({ standin });
  await page.getByRole('heading', { name: 'Sign in' }).waitFor();
  await alert(page).getByText(MESSAGES.auth, { exact: true }).waitFor();
  await close();
});
