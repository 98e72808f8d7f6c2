// The live page's script: follows the server's event stream of the
// activities on screen (polling only where the stream fails), and asks the
// server to open a link or dismiss an activity.
'use strict';
const key = document.querySelector('meta[name="surface-token"]').content;
const list = document.getElementById('activities');
const statusText = document.getElementById('status');
const notice = document.getElementById('notice');
const empty = document.getElementById('empty');
const appearance = document.getElementById('appearance');
let generation = -1;
const shown = new Map(); // id -> the section's parts

// ---- appearance: the system's scheme until the user picks one ------------

const darkQuery = window.matchMedia('(prefers-color-scheme: dark)');

function storedAppearance() {
  try { return localStorage.getItem('appearance'); } catch (e) { return null; }
}

function applyAppearance() {
  const stored = storedAppearance();
  const dark = stored ? stored === 'dark' : darkQuery.matches;
  document.body.classList.toggle('appearance-dark', stored === 'dark');
  document.body.classList.toggle('appearance-light', stored === 'light');
  appearance.setAttribute('aria-pressed', String(dark));
  appearance.title = stored ? 'Your choice; the system says ' + (darkQuery.matches ? 'dark' : 'light')
                            : 'Following the system';
}

appearance.addEventListener('click', () => {
  const dark = appearance.getAttribute('aria-pressed') !== 'true';
  try { localStorage.setItem('appearance', dark ? 'dark' : 'light'); } catch (e) { /* not kept */ }
  applyAppearance();
});
darkQuery.addEventListener('change', applyAppearance);
applyAppearance();

// ---- talking to the server ------------------------------------------------

function setStatus(live, text) {
  statusText.dataset.live = String(live);
  statusText.textContent = text;
}

function say(text) { notice.textContent = text; }

async function post(path, body) {
  const response = await fetch(path, {
    method: 'POST',
    headers: {'Content-Type': 'application/json', 'X-Surface-Token': key},
    body: JSON.stringify(body),
    cache: 'no-store',
  });
  let answer = {};
  try { answer = await response.json(); } catch (e) { /* no body */ }
  if (!response.ok) throw new Error(answer.error || response.statusText);
  return answer;
}

// ---- drawing ----------------------------------------------------------------

const parts = [['lockScreen', 'Lock screen'], ['expanded', 'Dynamic Island, expanded'],
               ['compact', 'Dynamic Island, compact'], ['minimal', 'Dynamic Island, minimal']];

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function makeSection(activity) {
  const section = element('section', 'activity');
  section.dataset.activityId = activity.id;
  const headingId = 'activity-' + activity.id;
  section.setAttribute('aria-labelledby', headingId);
  const meta = element('div', 'meta');
  const app = element('h2', 'app');
  app.id = headingId;
  const icon = element('img');
  icon.alt = '';
  const name = element('span', 'name');
  app.append(icon, name);
  const state = element('span', 'state');
  const details = element('details');
  const summary = element('summary', '', 'Details');
  const id = element('code', 'id');
  const type = element('span', 'type');
  details.append(summary, 'Activity ', id, ' of type ', type);
  const dismiss = element('button', 'dismiss', 'Dismiss');
  dismiss.type = 'button';
  meta.append(app, state, details, dismiss);
  const row = element('div', 'row');
  const figures = {};
  for (const [part, caption] of parts) {
    const figure = element('figure', 'presentation presentation-' + part);
    const holder = element('div', 'holder');
    figure.append(element('figcaption', '', caption), holder);
    row.append(figure);
    figures[part] = {holder, html: null};
  }
  const error = element('div', 'extension-error');
  error.hidden = true;
  section.append(meta, error, row);
  return {section, app, icon, name, id, type, state, dismiss, figures, error};
}

function update(activities) {
  const seen = new Set();
  let previous = null;
  for (const activity of activities) {
    seen.add(activity.id);
    let entry = shown.get(activity.id);
    if (!entry) {
      entry = makeSection(activity);
      shown.set(activity.id, entry);
    }
    // Keep the store's order.
    const before = previous ? previous.nextSibling : list.firstChild;
    if (entry.section !== before) list.insertBefore(entry.section, before);
    previous = entry.section;
    const name = activity.name || activity.type;
    entry.name.textContent = name;
    entry.app.title = activity.type + ' ' + activity.id;
    if (entry.icon.getAttribute('src') !== activity.icon) entry.icon.src = activity.icon || '';
    entry.icon.hidden = !activity.icon;
    entry.id.textContent = activity.id;
    entry.type.textContent = activity.type;
    entry.state.textContent = activity.activityState;
    entry.dismiss.setAttribute('aria-label', 'Dismiss the activity of ' + name);
    entry.dismiss.title = 'Take this activity of ' + name + ' off the screen';
    entry.section.dataset.state = activity.activityState;
    entry.error.hidden = !activity.error;
    entry.error.textContent = activity.error || '';
    for (const [part] of parts) {
      const figure = entry.figures[part];
      const html = activity.error ? '' : activity[part];
      // The server renders presentations with every text and URL escaped;
      // a part is replaced only when it changed, so focus and hover survive.
      if (figure.html !== html) {
        figure.holder.innerHTML = html;
        figure.html = html;
      }
    }
  }
  for (const [id, entry] of shown) {
    if (!seen.has(id)) {
      entry.section.remove();
      shown.delete(id);
    }
  }
  empty.hidden = activities.length > 0;
}

function received(answer) {
  if (answer.unchanged) return;
  generation = answer.generation;
  update(answer.activities);
}

// ---- following the server: pushed, or polled where pushing fails ----------

async function poll() {
  try {
    const response = await fetch('/api/activities?since=' + generation, {cache: 'no-store'});
    const answer = await response.json();
    if (!response.ok) throw new Error(answer.error || response.statusText);
    received(answer);
    setStatus(true, 'live (polling)');
  } catch (e) {
    setStatus(false, 'not connected: ' + e.message);
  }
  setTimeout(poll, 250);
}

function follow() {
  if (!window.EventSource) return poll();
  const events = new EventSource('/api/events');
  let heard = false;
  events.addEventListener('activities', message => {
    heard = true;
    received(JSON.parse(message.data));
    setStatus(true, 'live');
  });
  events.onerror = () => {
    // A stream that worked reconnects by itself; one that never delivered
    // (or was refused) gives way to polling.
    if (heard && events.readyState !== EventSource.CLOSED) {
      setStatus(false, 'reconnecting');
      return;
    }
    events.close();
    poll();
  };
}

// ---- the user's actions -----------------------------------------------------

function activate(element) {
  const section = element.closest('section.activity');
  if (!section) return;
  // The URL goes to the server, which opens it through the user's opener;
  // this page never navigates to it.
  post('/api/open', {id: section.dataset.activityId, url: element.dataset.url})
    .then(() => say('Opened ' + element.dataset.url))
    .catch(e => say('Could not open: ' + e.message));
}

document.addEventListener('click', event => {
  const dismiss = event.target.closest('button.dismiss');
  if (dismiss) {
    const section = dismiss.closest('section.activity');
    const name = shown.get(section.dataset.activityId)?.name.textContent || 'the activity';
    post('/api/dismiss', {id: section.dataset.activityId})
      .then(() => say('Dismissed ' + name))
      .catch(e => say('Could not dismiss: ' + e.message));
    return;
  }
  const link = event.target.closest('[data-url]');
  if (link) {
    event.preventDefault();
    activate(link);
  }
});

document.addEventListener('keydown', event => {
  if (event.key !== 'Enter' && event.key !== ' ') return;
  const link = event.target.closest && event.target.closest('[data-url]');
  if (link && link === event.target) {
    event.preventDefault();
    activate(link);
  }
});

follow();
