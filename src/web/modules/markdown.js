// Markdown answers: the model's reply rendered by marked and sanitised by
// DOMPurify (both inlined into the page before this script).

// Model answers are Markdown from outside: rendered, then sanitised down to
// text formatting and links. Pictures are dropped as well, since a remote
// image would tell a third party that the page is open.
const kAnswerTags = [
  'a', 'b', 'blockquote', 'br', 'code', 'del', 'em', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6',
  'hr', 'i', 'li', 'ol', 'p', 'pre', 's', 'strong', 'sub', 'sup', 'table', 'tbody', 'td',
  'th', 'thead', 'tr', 'ul',
];
const kAnswerAttributes = ['href', 'title', 'align', 'start', 'colspan', 'rowspan', 'class'];

DOMPurify.addHook('afterSanitizeAttributes', (node) => {
  if (node.tagName === 'A' && node.hasAttribute('href')) {
    node.setAttribute('target', '_blank');
    node.setAttribute('rel', 'noopener noreferrer');
  }
});

export function renderMarkdown(markdown) {
  const html = marked.parse(String(markdown || ''), { gfm: true, breaks: true, async: false });
  return DOMPurify.sanitize(html, {
    ALLOWED_TAGS: kAnswerTags,
    ALLOWED_ATTR: kAnswerAttributes,
    ADD_ATTR: ['target', 'rel'],
    ALLOW_DATA_ATTR: false,
  });
}
