// The background picture: a chosen file is read as a data URL, decoded, and
// gives the card its size. `page` is the composer's state seen through
// accessors (bgImageSrc, bgImage, width, height) plus its drawCard().

/** Change handler of the picture chooser. Silent on files that do not decode. */
export function handleImageSelect(event, page) {
  const file = event.target.files[0];
  if (!file) return;

  const reader = new FileReader();
  reader.onload = () => {
    page.bgImageSrc = reader.result;
    const image = new Image();
    image.onload = () => {
      page.bgImage = image;
      page.width = image.width;
      page.height = image.height;
      page.drawCard();
    };
    image.src = page.bgImageSrc;
  };
  reader.readAsDataURL(file);
}

/** Drops the picture; the card keeps the picture's size. */
export function removeImage(page) {
  page.bgImage = null;
  page.bgImageSrc = null;
  page.drawCard();
}
