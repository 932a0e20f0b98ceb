// Text helpers shared by every page. DOM-free.

// Text made safe for markup, both as element content and inside a quoted
// attribute value; null and undefined give "".
export function esc(s) {
  if (s === null || s === undefined) return '';
  return String(s)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

// A class name built from outside text is only used when it is one token.
export function safeClassToken(s) {
  return typeof s === 'string' && /^[A-Za-z0-9_-]+$/.test(s) ? s : '';
}

// The text of an error the shell, a page or the runtime gave.
export function errText(err) {
  if (err instanceof Error) return err.message;
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}
