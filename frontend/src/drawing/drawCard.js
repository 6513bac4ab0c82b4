// Draws the card: the background picture stretched to the card's size, or a
// filled colour, then one centred line of bold text.

/** The canvas font text for a size and a family: bold 100px "Roboto". */
export function cardFont(fontSize, fontFamily) {
  return `bold ${fontSize}px "${fontFamily}"`;
}

const drawings = new WeakMap();

/** How many drawings `canvas` has had: a save tells by it whether the card changed. */
export function drawingCount(canvas) {
  return drawings.get(canvas) ?? 0;
}

/**
 * Renders `card` (the seven settings) on `canvas`, over `bgImage` when set.
 * Values go to the canvas unchecked; it ignores what it does not accept.
 * Returns whether the canvas was touched (its size is assigned on every
 * drawing, which clears the bitmap and resets the context).
 */
export function drawCard(canvas, card, bgImage) {
  if (!canvas) return false;
  const ctx = canvas.getContext('2d');
  if (!ctx) return false;

  drawings.set(canvas, drawingCount(canvas) + 1);
  const { text, width, height, bgColor, textColor, fontSize, fontFamily } = card;
  canvas.width = width;
  canvas.height = height;

  if (bgImage) {
    ctx.drawImage(bgImage, 0, 0, width, height);
  } else {
    ctx.fillStyle = bgColor;
    ctx.fillRect(0, 0, width, height);
  }

  ctx.fillStyle = textColor;
  ctx.font = cardFont(fontSize, fontFamily);
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.fillText(text, width / 2, height / 2);
  return true;
}
