// The live surface in headless Chromium: the whole road from a state file
// written here, through tidewatch and the store, to the page; the session
// kept from other servers on the loopback address; then a click on an
// action (the open event in the journal), a dismissal, and the screenshots.
//
// Needs from the environment (CMake sets them): ACTIVITYCTL, TIDEWATCH,
// SCREENSHOT_DIR. Chromium is the one found on PATH (or CHROMIUM).

import {test} from 'node:test';
import assert from 'node:assert/strict';
import {spawn, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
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

// The lowest contrast ratio of any visible text on the page against what it
// sits on (backgrounds composited from the root down; a gradient counts
// with each of its colours), with where it was.
function lowestContrast() {
  const parse = text => {
    let m = text.match(/^rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)$/);
    if (m) return [+m[1], +m[2], +m[3], m[4] === undefined ? 1 : +m[4]];
    m = text.match(/^color\(srgb ([\d.e-]+) ([\d.e-]+) ([\d.e-]+)(?: \/ ([\d.]+))?\)$/);
    if (m) return [m[1] * 255, m[2] * 255, m[3] * 255, m[4] === undefined ? 1 : +m[4]];
    return null;
  };
  const over = (top, bottom) => [0, 1, 2].map(i => top[i] * top[3] + bottom[i] * (1 - top[3])).concat(1);
  const luminance = c => {
    const [r, g, b] = c.slice(0, 3).map(v => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => { const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
  let worst = {ratio: Infinity, where: ''};
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const element = node.parentElement;
    if (!node.textContent.trim() || !element.checkVisibility({opacityProperty: true, visibilityProperty: true})) continue;
    const chain = [];
    for (let e = element; e; e = e.parentElement) chain.unshift(e);
    let backgrounds = [[255, 255, 255, 1]];
    let opacity = 1;
    for (const e of chain) {
      const style = getComputedStyle(e);
      opacity *= +style.opacity;
      const stops = (style.backgroundImage.match(/rgba?\([^)]*\)/g) || []).map(parse).filter(Boolean);
      if (stops.length) backgrounds = stops.map(stop => over(stop, backgrounds[0]));
      const fill = parse(style.backgroundColor);
      if (fill && fill[3] > 0) backgrounds = backgrounds.map(b => over(fill, b));
    }
    const colour = parse(getComputedStyle(element).color);
    if (!colour) continue;
    colour[3] *= opacity;
    for (const background of backgrounds) {
      const r = ratio(over(colour, background), background);
      if (r < worst.ratio) worst = {ratio: r, where: element.className + ': ' + node.textContent.trim().slice(0, 40)};
    }
  }
  return worst;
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
    () => output.match(/http:\/\/tidewatch-[0-9a-f]{16}\.localhost:\d+\/\?token=[0-9a-f]+/)?.[0]);
  const origin = new URL(address).origin;
  const home = origin + '/';
  // The browser resolves the page's *.localhost name itself; requests made
  // from here go to the loopback address, where the gate is the same.
  const loopback = `http://127.0.0.1:${new URL(address).port}`;

  // Changes without the page's token are refused, and change nothing.
  const refused = await fetch(loopback + '/api/dismiss', {
    method: 'POST', headers: {'Content-Type': 'application/json', Origin: origin},
    body: JSON.stringify({id: 'x'}),
  });
  assert.equal(refused.status, 403);

  browser = await chromium.launch({
    executablePath: browserPath,
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
           '--no-first-run'],
  });
  const owner = await browser.newContext({viewport: {width: 1300, height: 310}, deviceScaleFactor: 1});
  const page = await owner.newPage();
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

  // The application heads its activity; the id is there for who needs it.
  assert.equal(await section.locator('h2.app .name').textContent(), 'Quenlark');
  assert.ok((await section.locator('h2.app').getAttribute('title')).includes(id));
  assert.equal(await section.locator('button.dismiss').getAttribute('aria-label'), 'Dismiss the activity of Quenlark');
  // The trail 6/7 reads as progress, rounded down: a bar under the title.
  assert.equal(await lock.locator('[role=progressbar]').getAttribute('aria-valuenow'), '85');

  // The owner's browser holds the session under the run's own name alone,
  // so another server on the loopback address (another user's, say) that
  // the owner visits never receives it.
  const cookies = await owner.cookies();
  assert.ok(cookies.some(c => c.name.startsWith('tw_session') && c.domain === new URL(address).hostname),
    `the session cookie is held: ${JSON.stringify(cookies.map(c => [c.name, c.domain]))}`);
  const seen = [];
  const other = http.createServer((request, response) => {
    seen.push(request.headers.cookie || '');
    response.end('another server');
  });
  await new Promise(resolve => other.listen(0, '127.0.0.1', resolve));
  t.after(() => other.close());
  const visitor = await owner.newPage();
  for (const where of [`http://127.0.0.1:${other.address().port}/`, `http://localhost:${other.address().port}/`])
    await visitor.goto(where);
  await visitor.close();
  assert.ok(seen.length >= 2, 'the other server was visited (its pages and their icons)');
  assert.deepEqual(seen.filter(cookie => cookie.includes('tw_session')), [], 'the session went to another server');

  // Someone without the secret: 403 for every path, the page included.
  const stranger = await browser.newContext();
  for (const target of ['/', '/index.html', '/api/activities', '/api/events', '/?token=' + '0'.repeat(48)]) {
    const response = await stranger.request.get(loopback + target);
    assert.equal(response.status(), 403, target);
  }
  for (const target of ['/api/dismiss', '/api/open']) {
    const response = await stranger.request.post(loopback + target,
      {headers: {Origin: origin}, data: {id, url: 'https://example.com/island'}});
    assert.equal(response.status(), 403, target);
  }
  const strangerPage = await stranger.newPage();
  assert.equal((await strangerPage.goto(home)).status(), 403);
  assert.ok(!(await strangerPage.content()).includes('Copying'));
  await stranger.close();

  // The scheme follows the system until the user picks one, and the pick
  // survives a reload. Text keeps 4.5:1 in both.
  const barColour = () => page.evaluate(() => getComputedStyle(document.querySelector('header.bar')).backgroundColor);
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({colorScheme: scheme});
    assert.equal(await barColour(), scheme === 'light' ? 'rgb(242, 242, 247)' : 'rgb(28, 28, 30)', scheme);
    const worst = await page.evaluate(lowestContrast);
    console.log(`lowest text contrast, ${scheme}: ${worst.ratio.toFixed(2)}:1 (${worst.where})`);
    assert.ok(worst.ratio >= 4.5, `${scheme}: ${worst.ratio.toFixed(2)}:1 at ${worst.where}`);
    await page.screenshot({path: path.join(shots, `live-surface-${scheme}.png`)});
  }
  await page.emulateMedia({colorScheme: 'light'});
  await page.locator('#appearance').click();
  assert.equal(await barColour(), 'rgb(28, 28, 30)', 'the toggle picks dark');
  await page.reload();
  await eventually('the page after a reload', async () => (await lock.textContent())?.includes('almost done'));
  assert.equal(await barColour(), 'rgb(28, 28, 30)', 'the pick is remembered');
  await page.locator('#appearance').click();
  assert.equal(await barColour(), 'rgb(242, 242, 247)');
  await page.evaluate(() => { window.surfaceMarker = 'kept'; });

  // A phone-sized window: nothing wider than the page.
  await page.setViewportSize({width: 360, height: 800});
  const overflow = await page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const sticking = [...document.querySelectorAll('.activity *')]
      .filter(e => e.getBoundingClientRect().right > width + 0.5).map(e => e.className);
    return {scroll: document.documentElement.scrollWidth, width, sticking};
  });
  assert.ok(overflow.scroll <= overflow.width, `scrolls sideways: ${JSON.stringify(overflow)}`);
  assert.deepEqual(overflow.sticking, []);
  await page.screenshot({path: path.join(shots, 'live-surface-360.png'), fullPage: true});
  await page.setViewportSize({width: 1300, height: 310});

  // How fast a change reaches the page: rename of the state file to the
  // text updated in the page. Printed, not asserted.
  const delays = [];
  for (let i = 0; i < 15; ++i) {
    const title = `Copying files: step ${i}`;
    await page.evaluate(expected => {
      window.seenAt = null;
      const observer = new MutationObserver(() => {
        if (document.querySelector('.presentation-lockScreen')?.textContent.includes(expected)) {
          window.seenAt = performance.timeOrigin + performance.now();
          observer.disconnect();
        }
      });
      observer.observe(document.body, {subtree: true, childList: true, characterData: true});
    }, title);
    const renamedAt = performance.timeOrigin + performance.now();
    write(true, state(title, {trail: '6/7', tint: 'orange'}));
    const seenAt = await eventually('the step on the page', () => page.evaluate(() => window.seenAt));
    delays.push(seenAt - renamedAt);
  }
  delays.sort((a, b) => a - b);
  const p50 = delays[Math.floor(delays.length / 2)];
  console.log(`rename -> text on the page: p50 ${p50.toFixed(1)} ms, max ${delays.at(-1).toFixed(1)} ms ` +
              `over ${delays.length} (goal p50 <= 60 ms: ${(p50 / 60).toFixed(2)} of it, ${p50 <= 60 ? 'ok' : 'short'})`);
  assert.equal(await page.evaluate(() => document.getElementById('status').textContent), 'live',
    'the page follows the event stream, not polling');

  // Screenshots for the build folder (and the README).
  await section.locator('.presentation-lockScreen .lock-screen').screenshot({path: path.join(shots, 'lock-screen.png')});
  await section.locator('.presentation-expanded .island').screenshot({path: path.join(shots, 'island-expanded.png')});
  await page.screenshot({path: path.join(shots, 'live-surface.png')});

  // Keyboard only: Tab to the island and open its URL with Enter.
  const islandURL = 'https://example.com/island';
  await page.locator('body').focus();
  await eventually('the island focused by Tab', async () => {
    await page.keyboard.press('Tab');
    return page.evaluate(() => document.activeElement?.matches('.island.expanded[role=link]'));
  }, 30);
  await page.keyboard.press('Enter');
  await eventually('the island opened from the keyboard', () =>
    journal().find(e => e.event === 'open' && e.url === islandURL));

  // An action: the server opens its URL through the opener and journals it.
  const actionURL = 'https://example.com/action?cancel=1&y=2';
  await lock.locator(`[data-url="${actionURL}"]`).click();
  const opened = await eventually('the open event in the journal', () =>
    journal().find(e => e.event === 'open' && e.id === id && e.url === actionURL));
  assert.equal(opened.url, actionURL);
  await eventually('the opener called with the URL', () =>
    fs.existsSync(record) && fs.readFileSync(record, 'utf8').endsWith(actionURL + '\n--end of call--\n'));
  assert.equal(page.url(), home, 'the page never navigates to a URL from the state');

  // Dismiss, as the user would: the activity leaves the store's list and the page.
  await section.locator('button.dismiss').click();
  await eventually('the dismiss event in the journal', () => journal().find(e => e.event === 'dismiss' && e.id === id));
  assert.ok(!JSON.parse(ctl('list', '--json')).some(a => a.id === id));
  await eventually('the activity gone from the page', async () =>
    (await page.locator(`section.activity[data-activity-id="${id}"]`).count()) === 0);
  await eventually('the empty page', async () => page.locator('#empty').isVisible());
});
