// The Photos view: the targets the photo classifier proposed, each with
// Confirm and "Not this", and the timeline of every confirmed target as
// thumbnails in time order. The header's Photos tab shows it.

import { errorMessage } from './dom.js';
import { addView, showView } from './views.js';
import { confirmTarget, listTargets, readTimeline, rejectTarget } from './targets_api.js';

const view = {
  tab: document.getElementById('photos-tab'),
  section: document.getElementById('photos-view'),
};

// "2025-03-01T10:20:30Z" as the patient's local date.
function dayOf(instant) {
  const date = new Date(instant);
  if (Number.isNaN(date.getTime())) return '';
  return date.toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
}

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function picture(url, alt) {
  const img = element('img', 'target-picture');
  img.src = url;
  img.alt = alt;
  img.loading = 'lazy';
  return img;
}

function describe(target) {
  const parts = [];
  if (target.anatomic_site) parts.push(target.anatomic_site);
  if (target.first_observed) parts.push('first seen ' + dayOf(target.first_observed));
  parts.push(target.photo_count === 1 ? '1 photo' : target.photo_count + ' photos');
  return parts.join(' · ');
}

function showStatus(text, isError) {
  const line = view.section.querySelector('.photos-status');
  line.textContent = text;
  line.classList.toggle('error-text', Boolean(isError));
  line.hidden = !text;
}

// A proposed target: its newest photo, what it is, and the patient's word.
function proposedCard(target) {
  const card = element('li', 'target-card proposed');
  card.dataset.targetId = target.id;
  if (target.thumbnail_url) card.appendChild(picture(target.thumbnail_url, target.display_name));
  const text = element('div', 'target-text');
  text.appendChild(element('div', 'target-name', target.display_name));
  text.appendChild(element('div', 'target-facts', describe(target)));
  const actions = element('div', 'target-actions');
  const confirm = element('button', 'action-button primary confirm-target', 'Confirm');
  const reject = element('button', 'action-button reject-target', 'Not this');
  for (const [button, act] of [[confirm, confirmTarget], [reject, rejectTarget]]) {
    button.type = 'button';
    button.addEventListener('click', async () => {
      confirm.disabled = true;
      reject.disabled = true;
      let failure = '';
      try {
        await act(target.id);
      } catch (err) {
        failure = errorMessage(err);
      }
      // Redrawn either way: a refusal means the target changed meanwhile.
      await refresh();
      if (failure) showStatus(failure, true);
    });
    actions.appendChild(button);
  }
  text.appendChild(actions);
  card.appendChild(text);
  return card;
}

// An active target: what it is and its photos in time order.
async function activeCard(target) {
  const card = element('li', 'target-card active');
  card.dataset.targetId = target.id;
  const text = element('div', 'target-text');
  text.appendChild(element('div', 'target-name', target.display_name));
  text.appendChild(element('div', 'target-facts', describe(target)));
  card.appendChild(text);
  const strip = element('ol', 'timeline');
  card.appendChild(strip);
  try {
    const { photos } = await readTimeline(target.id);
    for (const photo of photos) {
      const item = element('li', 'timeline-photo');
      item.dataset.imageId = photo.image_id;
      const day = dayOf(photo.taken_at);
      item.appendChild(picture(photo.thumbnail_url, target.display_name + ', ' + day));
      item.appendChild(element('span', 'timeline-date', day));
      strip.appendChild(item);
    }
    if (photos.length === 0) strip.appendChild(element('li', 'timeline-empty', 'No photos yet.'));
  } catch (err) {
    strip.appendChild(element('li', 'timeline-empty error-text', errorMessage(err)));
  }
  return card;
}

function section(title, className) {
  const block = element('section', 'targets-group ' + className);
  block.appendChild(element('h3', '', title));
  const list = element('ul', 'target-list');
  block.appendChild(list);
  view.section.querySelector('.photos-body').appendChild(block);
  return list;
}

let refreshing = Promise.resolve();

// Reads the targets again and redraws the view; one refresh at a time.
function refresh() {
  refreshing = refreshing.then(async () => {
    let targets;
    try {
      targets = await listTargets();
    } catch (err) {
      showStatus('Could not load the photo targets: ' + errorMessage(err), true);
      return;
    }
    const body = view.section.querySelector('.photos-body');
    body.replaceChildren();
    showStatus('');
    if (targets.length === 0) {
      body.appendChild(element('p', 'photos-empty',
        'No photo targets yet. Photos dropped into the Inbox are proposed here once ' +
        'a body site and what to follow are recognised.'));
      return;
    }
    const proposed = targets.filter((t) => t.status === 'proposed');
    const active = targets.filter((t) => t.status === 'active');
    if (proposed.length > 0) {
      const list = section('Proposed: is this what to follow?', 'proposed-targets');
      for (const target of proposed) list.appendChild(proposedCard(target));
    }
    if (active.length > 0) {
      const list = section('Followed over time', 'active-targets');
      const cards = await Promise.all(active.map(activeCard));
      for (const card of cards) list.appendChild(card);
    }
  });
  return refreshing;
}

function build() {
  const head = element('div', 'photos-head');
  head.appendChild(element('h2', 'photos-title', 'Photos'));
  const back = element('button', 'action-button photos-back', 'Back to chat');
  back.type = 'button';
  back.addEventListener('click', () => showView('chat'));
  head.appendChild(back);
  const status = element('p', 'photos-status');
  status.setAttribute('role', 'status');
  status.hidden = true;
  view.section.replaceChildren(head, status, element('div', 'photos-body'));
}

export function startPhotosView() {
  build();
  addView('photos', view.tab, view.section, refresh);
}
