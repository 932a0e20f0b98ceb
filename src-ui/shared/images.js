// Image addresses shared by every page. DOM-free. The origin is the one the
// page's bridge reports (`imageOrigin`): it differs by platform, so an address
// is never written as a literal.

export function trimOrigin(origin) {
  return String(origin == null ? '' : origin).replace(/\/+$/, '');
}

export function imageAddress(origin, path) {
  return trimOrigin(origin) + path;
}

// An item's picture: `/item/` and the name as one URI component.
export function itemImageAddress(origin, name) {
  return imageAddress(origin, '/item/' + encodeURIComponent(String(name ?? '')));
}

// A badge picture: `/badge/` and the lower-cased key as one URI component.
export function badgeImageAddress(origin, key) {
  return imageAddress(origin, '/badge/' + encodeURIComponent(String(key ?? '').toLowerCase()));
}
