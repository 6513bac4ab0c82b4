// The composer's state, read and written by the page's components and the
// picture routines alike.
import { drawCard } from '../drawing/drawCard.js';
import { ComposerSettings } from '../settings/settings.js';

export const composer = $state({
  // The seven settings: all of the state that is stored.
  settings: { ...ComposerSettings },
  // The data URL of the last picture file read, and the picture decoded from it.
  bgImageSrc: null,
  bgImage: null,
  // The card's canvas element, once it is in the document.
  canvas: null,
});

/** Draws the card from the state; nothing while the canvas is absent. */
export function drawComposer() {
  drawCard(composer.canvas, composer.settings, composer.bgImage);
}
