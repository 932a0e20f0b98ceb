// Constants shared by the overlay modules.
export const FROST_TO_RP = 143;

export const RARITY_CLASSES = Object.freeze({
  Common: 'rarity-common',
  Uncommon: 'rarity-uncommon',
  Rare: 'rarity-rare',
  'Ultra Rare': 'rarity-ultra-rare',
  Legendary: 'rarity-legendary',
});
