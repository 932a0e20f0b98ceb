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

// A count and its noun, singular for exactly one: "1 item", "2 items";
// `shown` is the count as written when it is not the plain number.
export function countText(n, one, many = one + 's', shown = String(n)) {
  return shown + ' ' + (Number(n) === 1 ? one : many);
}

// A class name built from outside text is only used when it is one token.
export function safeClassToken(s) {
  return typeof s === 'string' && /^[A-Za-z0-9_-]+$/.test(s) ? s : '';
}

// A text a person reads never carries what travels in an address's query or
// fragment (tokens, sign-in states): every address keeps its scheme, host and
// path only, and a bare token=... or state=... loses its value.
export function withoutSecrets(text) {
  return String(text)
    .replace(/\b([a-z][a-z0-9+.-]*:\/\/[^\s?#"'<>]*)[?#][^\s"'<>]*?([:;,.)]?)(?=\s|$)/gi, '$1$2')
    .replace(/\b((?:access_|refresh_|api)?token|state|code)=[^&\s"'<>]+/gi, '$1=\u2026');
}

// The text of an error the shell, a page or the runtime gave, fit to be shown.
export function errText(err) {
  let t;
  if (err instanceof Error) t = err.message;
  else if (typeof err === 'string') t = err;
  else if (err && typeof err.message === 'string') t = err.message;
  else t = String(err);
  return withoutSecrets(t);
}

// What a failure of a service means for a player, from the native side's
// technical text: one sentence naming the service ("value service", ...),
// without addresses or library words.
export function serviceProblem(detail, service) {
  const t = String(detail == null ? '' : detail);
  if (/cannot send the request|cannot start a request|cannot read the answer|timed out|stalled|could not resolve|couldn't (?:connect|resolve)|connection refused|failed to connect/i.test(t)) {
    return "Can't reach the " + service;
  }
  const http = /\bHTTP (\d{3})\b/.exec(t);
  if (http) {
    return Number(http[1]) >= 500
      ? 'The ' + service + ' is having trouble right now'
      : 'The ' + service + ' turned the request down';
  }
  return 'The ' + service + ' sent an answer VESKO could not use';
}

// The clock time of `at` (a time text or milliseconds) for "showing the values
// from ...": "01:03" on the same day as `now`, else with the day ("26 Dec, 01:03").
export function shortWhen(at, now = new Date()) {
  const d = new Date(at);
  if (Number.isNaN(d.getTime())) return '';
  const hm = String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, '0');
  if (d.toDateString() === now.toDateString()) return hm;
  return d.getDate() + ' ' + d.toLocaleString('en-GB', { month: 'short' }) + ', ' + hm;
}

// The one sentence a failed values download shows: the problem, then what the
// player sees meanwhile. `valuesFrom`: when the kept values were stored, null
// when there are none, undefined when not known.
export function valuesProblem(detail, valuesFrom, now = new Date()) {
  const problem = serviceProblem(detail, 'value service');
  if (valuesFrom === null) return problem + ' \u2014 values could not be downloaded yet';
  const when = valuesFrom === undefined ? '' : shortWhen(valuesFrom, now);
  return when ? problem + ' \u2014 showing the values from ' + when : problem;
}
