// The header's tabs switch the page between its views (the chat, the
// Journal, the Photos); one shows at a time, in the chat's place.

const views = new Map();  // name -> { tab, section, onOpen }

// Registers a view; its tab shows it, and onOpen (may be absent) runs each
// time it is shown.
export function addView(name, tab, section, onOpen) {
  views.set(name, { tab, section, onOpen });
  tab.addEventListener('click', () => showView(name));
}

export function showView(name) {
  for (const [other, view] of views) {
    const shown = other === name;
    view.section.hidden = !shown;
    view.tab.setAttribute('aria-pressed', String(shown));
  }
  const view = views.get(name);
  if (view && view.onOpen) return view.onOpen();
  return undefined;
}
