// Time texts shared by every page. DOM-free.

// A Date of a timestamp: Unix ms (number or digit text) or a date text.
export function toDate(ts) {
  if (typeof ts === 'string' && /^\s*-?\d+\s*$/.test(ts)) return new Date(Number(ts));
  return new Date(ts);
}

// Local wall-clock time HH:MM:SS (24-hour), or "" for a missing or bad timestamp.
export function formatTime(ts) {
  const d = toDate(ts);
  if (ts === null || ts === undefined || Number.isNaN(d.getTime())) return '';
  const two = (n) => String(n).padStart(2, '0');
  return two(d.getHours()) + ':' + two(d.getMinutes()) + ':' + two(d.getSeconds());
}

// "{s}s" under a minute, "{m}m" under an hour, else "{h}h {m}m".
export function formatUptime(ms) {
  const s = Math.floor((Number(ms) || 0) / 1000);
  if (s < 60) return s + 's';
  const m = Math.floor(s / 60);
  if (m < 60) return m + 'm';
  return Math.floor(m / 60) + 'h ' + (m % 60) + 'm';
}

// "just now", "{m}m ago", "{h}h ago" or "{d}d ago"; "" for a bad time.
export function timeAgo(time, now = Date.now()) {
  const t = toDate(time).getTime();
  if (Number.isNaN(t)) return '';
  const minutes = Math.floor((now - t) / 60000);
  if (minutes < 1) return 'just now';
  if (minutes < 60) return minutes + 'm ago';
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return hours + 'h ago';
  return Math.floor(hours / 24) + 'd ago';
}
