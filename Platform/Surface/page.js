// The live page's script: follows the server's list of activities, and asks
// the server to open a link or dismiss an activity.
'use strict';
const token = document.querySelector('meta[name="surface-token"]').content;
const list = document.getElementById('activities');
const statusText = document.getElementById('status');
const notice = document.getElementById('notice');
const empty = document.getElementById('empty');
let generation = -1;
const shown = new Map(); // id -> {section, parts}

function setStatus(live, text) {
  statusText.dataset.live = String(live);
  statusText.textContent = text;
}

function say(text) { notice.textContent = text; }

async function post(path, body) {
  const response = await fetch(path, {
    method: 'POST',
    headers: {'Content-Type': 'application/json', 'X-Surface-Token': token},
    body: JSON.stringify(body),
    cache: 'no-store',
  });
  let answer = {};
  try { answer = await response.json(); } catch (e) { /* no body */ }
  if (!response.ok) throw new Error(answer.error || response.statusText);
  return answer;
}

const parts = [['lockScreen', 'Lock screen'], ['expanded', 'Dynamic Island, expanded'],
               ['compact', 'Dynamic Island, compact'], ['minimal', 'Dynamic Island, minimal']];

function makeSection(activity) {
  const section = document.createElement('section');
  section.className = 'activity';
  section.dataset.activityId = activity.id;
  const meta = document.createElement('div');
  meta.className = 'meta';
  const type = document.createElement('span');
  type.className = 'type';
  const id = document.createElement('span');
  id.className = 'id';
  const state = document.createElement('span');
  state.className = 'state';
  const dismiss = document.createElement('button');
  dismiss.className = 'dismiss';
  dismiss.type = 'button';
  dismiss.textContent = 'Dismiss';
  dismiss.title = 'Take this activity off the screen';
  meta.append(type, id, state, dismiss);
  const row = document.createElement('div');
  row.className = 'row';
  const figures = {};
  for (const [key, caption] of parts) {
    const figure = document.createElement('figure');
    figure.className = 'presentation presentation-' + key;
    const label = document.createElement('figcaption');
    label.textContent = caption;
    const holder = document.createElement('div');
    holder.className = 'holder';
    figure.append(label, holder);
    row.append(figure);
    figures[key] = {holder, html: null};
  }
  const error = document.createElement('div');
  error.className = 'extension-error';
  error.hidden = true;
  section.append(meta, error, row);
  return {section, type, id, state, figures, error};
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
    entry.type.textContent = activity.type;
    entry.id.textContent = activity.id;
    entry.state.textContent = activity.activityState;
    entry.section.dataset.state = activity.activityState;
    entry.error.hidden = !activity.error;
    entry.error.textContent = activity.error || '';
    for (const [key] of parts) {
      const figure = entry.figures[key];
      const html = activity.error ? '' : activity[key];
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

async function poll() {
  try {
    const response = await fetch('/api/activities?since=' + generation, {cache: 'no-store'});
    const answer = await response.json();
    if (!response.ok) throw new Error(answer.error || response.statusText);
    if (!answer.unchanged) {
      generation = answer.generation;
      update(answer.activities);
    }
    setStatus(true, 'live');
  } catch (e) {
    setStatus(false, 'not connected: ' + e.message);
  }
  setTimeout(poll, 250);
}

function activate(element) {
  const section = element.closest('section.activity');
  if (!section) return;
  // The URL goes to the server, which opens it through the user's opener;
  // this page never navigates to it.
  post('/api/open', {id: section.dataset.activityId, url: element.dataset.url})
    .then(() => say('opened ' + element.dataset.url))
    .catch(e => say('could not open: ' + e.message));
}

document.addEventListener('click', event => {
  const dismiss = event.target.closest('button.dismiss');
  if (dismiss) {
    const section = dismiss.closest('section.activity');
    post('/api/dismiss', {id: section.dataset.activityId})
      .then(() => say('dismissed ' + section.dataset.activityId))
      .catch(e => say('could not dismiss: ' + e.message));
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
  if (link) {
    event.preventDefault();
    activate(link);
  }
});

document.getElementById('appearance').addEventListener('click', () => {
  const dark = document.body.classList.toggle('appearance-dark');
  document.body.classList.toggle('appearance-light', !dark);
});

poll();
