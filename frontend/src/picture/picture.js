// The background picture: a chosen file is read as a data URL, decoded, and
// gives the card its size.
import { composer, drawComposer } from '../state/composer.svelte.js';

/** Change handler of the picture chooser. Silent on files that do not decode. */
export function handleImageSelect(event) {
  const file = event.target.files[0];
  if (!file) return;

  const reader = new FileReader();
  reader.onload = () => {
    composer.bgImageSrc = reader.result;
    const image = new Image();
    image.onload = () => {
      composer.bgImage = image;
      composer.settings.width = image.width;
      composer.settings.height = image.height;
      drawComposer();
    };
    image.src = composer.bgImageSrc;
  };
  reader.readAsDataURL(file);
}

/** Drops the picture; the card keeps the picture's size. */
export function removeImage() {
  composer.bgImage = null;
  composer.bgImageSrc = null;
  drawComposer();
}
