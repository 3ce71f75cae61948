// Writes to the document that cost nothing when nothing changes. Every text
// that comes from the feed, the settings or an error goes in as text
// (textContent, text node data, input values), never parsed as markup.

export const byId = (id) => document.getElementById(id);

// Writes an element's text only when it differs, into the text node the
// element already holds: a value that did not change costs no layout and
// no repaint (assigning textContent replaces the node even then).
export function setText(element, text) {
  const node = element.firstChild;
  if (node !== null && node.nodeType === Node.TEXT_NODE && node.nextSibling === null) {
    if (node.data !== text) node.data = text;
  } else if (element.textContent !== text) {
    element.textContent = text;
  }
}

export function setClass(element, className) {
  if (element.className !== className) element.className = className;
}

// Adds or removes one class, touching the element only when that changes it.
export function setFlag(element, className, on) {
  if (element.classList.contains(className) !== on) element.classList.toggle(className, on);
}
