// The live surface in headless Chromium: the whole road from a state file
// written here, through tidewatch and the store, to the page; then a click
// on an action (the open event in the journal), a dismissal, and the
// screenshots.
//
// Needs from the environment (CMake sets them): ACTIVITYCTL, TIDEWATCH,
// SCREENSHOT_DIR. Chromium is the one found on PATH (or CHROMIUM).

import {test} from 'node:test';
import assert from 'node:assert/strict';
import {spawn, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {chromium} from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));

function required(name) {
  const value = process.env[name];
  assert.ok(value, `${name} is not set`);
  return value;
}

function findOnPath(program) {
  for (const dir of (process.env.PATH || '').split(':')) {
    const candidate = path.join(dir, program);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch { /* not here */ }
  }
  return null;
}

// Polls `check` until it returns something truthy, or fails at the deadline.
async function eventually(what, check, seconds = 30) {
  const deadline = Date.now() + seconds * 1000;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) assert.fail(`${what}: not seen within ${seconds} s (last: ${last})`);
    await new Promise(resolve => setTimeout(resolve, 100));
  }
}

function state(title, extra = {}) {
  return {
    mode: 'copy', symbol: 'doc.text', trail: '3/7', title,
    lines: [
      {symbol: 'doc', text: 'report-final.pdf', tag: '2.4 MB', url: 'https://example.com/files/report?view=1&x=2'},
      {symbol: 'clock', text: 'About a minute left'},
    ],
    tint: 'green',
    actions: [{title: 'Cancel', symbol: 'xmark', url: 'https://example.com/action?cancel=1&y=2'}],
    url: 'https://example.com/island',
    ...extra,
  };
}

test('the live surface follows the store, opens links and dismisses', {timeout: 180_000}, async t => {
  const activityctl = required('ACTIVITYCTL');
  const tidewatch = required('TIDEWATCH');
  const shots = required('SCREENSHOT_DIR');
  const browserPath = process.env.CHROMIUM || findOnPath('chromium');
  assert.ok(browserPath, 'chromium is not on PATH (scripts/install-deps installs it)');
  fs.mkdirSync(shots, {recursive: true});

  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'surface-browser-'));
  const runtime = path.join(folder, 'runtime');
  fs.mkdirSync(runtime, {mode: 0o700});
  const record = path.join(folder, 'opened');
  const env = {
    ...process.env,
    XDG_RUNTIME_DIR: runtime,
    LIVE_ACTIVITIES_OPENER: path.join(here, 'record-open'),
    RECORD_FILE: record,
  };
  const children = [];
  let browser;
  t.after(async () => {
    if (browser) await browser.close();
    for (const child of children) if (child.exitCode === null) child.kill('SIGTERM');
    fs.rmSync(folder, {recursive: true, force: true});
  });

  const ctl = (...args) => {
    const r = spawnSync(activityctl, args, {env, encoding: 'utf8'});
    assert.equal(r.status, 0, `activityctl ${args.join(' ')}: ${r.stderr}`);
    return r.stdout;
  };
  const journal = () => JSON.parse(ctl('journal', '--json'));

  // The application's side: a state file written by atomic rename, and the
  // helper started with it and this process as its parent.
  const stateFile = path.join(folder, 'state', 'island.json');
  fs.mkdirSync(path.dirname(stateFile));
  const write = (show, content) => {
    const temporary = stateFile + '.new';
    fs.writeFileSync(temporary, JSON.stringify({show, state: content}));
    fs.renameSync(temporary, stateFile);
  };
  write(true, state('Copying files'));
  const helper = spawn(tidewatch, ['--state', stateFile, '--parent', String(process.pid)], {env, stdio: 'ignore'});
  children.push(helper);

  const server = spawn(activityctl, ['serve', '--port', '0'], {env, stdio: ['ignore', 'pipe', 'inherit']});
  children.push(server);
  let output = '';
  server.stdout.on('data', chunk => { output += chunk; });
  const address = await eventually('the surface address',
    () => output.match(/http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+/)?.[0]);
  const origin = new URL(address).origin;
  const home = origin + '/';

  // Changes without the page's token are refused, and change nothing.
  const refused = await fetch(origin + '/api/dismiss', {
    method: 'POST', headers: {'Content-Type': 'application/json', Origin: origin},
    body: JSON.stringify({id: 'x'}),
  });
  assert.equal(refused.status, 403);

  browser = await chromium.launch({
    executablePath: browserPath,
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
           '--no-first-run'],
  });
  const page = await browser.newPage({viewport: {width: 1300, height: 310}, deviceScaleFactor: 1});
  await page.goto(address);

  // The state appears as the helper hands it to the service.
  const section = page.locator('section.activity').first();
  const lock = section.locator('.presentation-lockScreen .lock-screen');
  await eventually('the first state on the lock screen', async () => (await lock.textContent())?.includes('Copying files'));
  const id = await section.getAttribute('data-activity-id');
  assert.ok(id);
  await eventually('the island title', async () =>
    (await section.locator('.presentation-expanded .ex-center').textContent()).includes('Copying files'));
  await page.evaluate(() => { window.surfaceMarker = 'kept'; });

  // A new state shows without a reload.
  write(true, state('Copying files: almost done', {trail: '6/7', tint: 'orange'}));
  await eventually('the changed state', async () => (await lock.textContent()).includes('almost done'));
  assert.equal(await page.evaluate(() => window.surfaceMarker), 'kept');
  assert.equal(await section.getAttribute('data-activity-id'), id);
  assert.ok((await section.locator('.presentation-compact').textContent()).includes('6/7'));

  // Screenshots for the build folder (and the README).
  await section.locator('.presentation-lockScreen .lock-screen').screenshot({path: path.join(shots, 'lock-screen.png')});
  await section.locator('.presentation-expanded .island').screenshot({path: path.join(shots, 'island-expanded.png')});
  await page.screenshot({path: path.join(shots, 'live-surface.png')});

  // An action: the server opens its URL through the opener and journals it.
  const actionURL = 'https://example.com/action?cancel=1&y=2';
  await lock.locator(`[data-url="${actionURL}"]`).click();
  const opened = await eventually('the open event in the journal', () =>
    journal().find(e => e.event === 'open' && e.id === id));
  assert.equal(opened.url, actionURL);
  await eventually('the opener called with the URL', () =>
    fs.existsSync(record) && fs.readFileSync(record, 'utf8') === actionURL + '\n--end of call--\n');
  assert.equal(page.url(), home, 'the page never navigates to a URL from the state');

  // Dismiss, as the user would: the activity leaves the store's list and the page.
  await section.locator('button.dismiss').click();
  await eventually('the dismiss event in the journal', () => journal().find(e => e.event === 'dismiss' && e.id === id));
  assert.ok(!JSON.parse(ctl('list', '--json')).some(a => a.id === id));
  await eventually('the activity gone from the page', async () =>
    (await page.locator(`section.activity[data-activity-id="${id}"]`).count()) === 0);
  await eventually('the empty page', async () => page.locator('#empty').isVisible());
});
