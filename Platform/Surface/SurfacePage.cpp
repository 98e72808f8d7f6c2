#include "Surface/SurfacePage.h"

#include "Surface/HtmlEscape.h"
#include "Surface/HtmlRenderer.h"

namespace platform::surface {

namespace {

// The page's own look, around the presentations.
constexpr const char* pageStyle = R"CSS(
html, body { margin: 0; min-height: 100%; }
body { background: var(--wallpaper); color: var(--chrome); }
header.bar { display: flex; align-items: center; gap: 14px; padding: 12px 24px; font: 13px system-ui, sans-serif;
  background: rgba(0,0,0,.35); color: #eee; position: sticky; top: 0; z-index: 2; backdrop-filter: blur(8px); }
header.bar h1 { font-size: 15px; font-weight: 600; margin: 0; }
#status { opacity: .75; }
#status[data-live="false"] { color: #ff6b60; opacity: 1; }
header.bar .spacer { flex: 1; }
header.bar button, .activity button { font: 12px system-ui, sans-serif; border-radius: 999px; border: 1px solid currentColor;
  background: transparent; color: inherit; padding: 4px 12px; cursor: pointer; }
#notice { font: 12px system-ui, sans-serif; min-height: 1em; }
#empty { font: 15px system-ui, sans-serif; padding: 48px 24px; opacity: .7; }
.activity { padding: 18px 24px 26px; border-bottom: 1px solid color-mix(in srgb, var(--chrome) 12%, transparent); }
.activity .meta { display: flex; gap: 12px; align-items: center; font: 12px ui-monospace, monospace; margin-bottom: 14px; color: var(--chrome); }
.activity .meta .state { padding: 1px 8px; border-radius: 999px; background: color-mix(in srgb, var(--chrome) 12%, transparent); }
.activity .row { display: flex; flex-wrap: wrap; gap: 28px; align-items: flex-start; }
.activity figure { margin: 0; display: flex; flex-direction: column; gap: 8px; align-items: flex-start; }
.activity figcaption { font: 12px system-ui, sans-serif; opacity: .7; }
.activity .dismiss { color: var(--action-fg, var(--chrome)); }
)CSS";

constexpr const char* pageScript = R"JS(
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
)JS";

} // namespace

std::string surfacePage(const std::string& token, const std::string& nonce)
{
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<meta name=\"surface-token\" content=\"" +
        escapeHtml(token) +
        "\">"
        "<title>Live Activities</title><style>" +
        surfaceStyleSheet() + pageStyle +
        "</style></head><body class=\"tw-root appearance-dark\">"
        "<header class=\"bar\"><h1>Live Activities</h1><span id=\"status\" "
        "data-live=\"false\">connecting</span>"
        "<span id=\"notice\" role=\"status\"></span><span class=\"spacer\"></span>"
        "<button id=\"appearance\" type=\"button\">Light / dark</button></header>"
        "<p id=\"empty\">No activity is on screen.</p><main id=\"activities\"></main>"
        "<script nonce=\"" +
        escapeHtml(nonce) + "\">" + pageScript + "</script></body></html>\n";
}

std::string surfacePagePolicy(const std::string& nonce)
{
    return "default-src 'none'; script-src 'nonce-" + nonce +
        "'; style-src 'unsafe-inline'; img-src data:; connect-src 'self'; base-uri 'none'; "
        "form-action 'none'; frame-ancestors 'none'";
}

} // namespace platform::surface
