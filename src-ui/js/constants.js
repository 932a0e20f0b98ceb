// Constants shared by the overlay modules.
export { FROST_TO_RP } from '../shared/values.js';

export const RARITY_CLASSES = Object.freeze({
  Common: 'rarity-common',
  Uncommon: 'rarity-uncommon',
  Rare: 'rarity-rare',
  'Ultra Rare': 'rarity-ultra-rare',
  Legendary: 'rarity-legendary',
});
