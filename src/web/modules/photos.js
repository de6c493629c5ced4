// Photos: images the patient attaches to the next turn (the previews above
// the message box), and the notice saying why photos dropped into the Inbox
// wait.

import { el, readAsDataUrl } from './dom.js';

// The attached images as data URLs; nothing outlives the tab.
const state = {
  images: [],
};

// ---------- Attachments ----------

// A copy of the images attached to the next turn.
export function attachedImages() {
  return state.images.slice();
}

// The turn took the images: the next starts with none.
export function clearAttachments() {
  state.images = [];
  renderPreviews();
}

function renderPreviews() {
  el.previews.replaceChildren();
  state.images.forEach((src, index) => {
    const preview = document.createElement('button');
    preview.type = 'button';
    preview.className = 'preview';
    preview.title = 'Remove this image';
    preview.setAttribute('aria-label', 'Remove attached image ' + (index + 1));
    const img = document.createElement('img');
    img.src = src;
    img.alt = '';
    preview.appendChild(img);
    preview.addEventListener('click', () => {
      state.images.splice(index, 1);
      renderPreviews();
    });
    el.previews.appendChild(preview);
  });
}

export async function attachFiles(files) {
  for (const file of files) {
    try {
      state.images.push(await readAsDataUrl(file));
    } catch (err) {
      // An unreadable file is simply not attached.
    }
  }
  renderPreviews();
}

// ---------- Inbox photos ----------

// Shows why photos dropped into the Inbox wait, as the status says.
export function showPhotoNotice(status) {
  const intake = status.photo_intake;
  const notice = intake && typeof intake.notice === 'string' ? intake.notice : '';
  el.photoNotice.textContent = notice ? 'Inbox photos: ' + notice : '';
  el.photoNotice.hidden = !notice;
}
