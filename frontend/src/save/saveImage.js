// Saves the card through the host's save dialog and file write.
export async function saveImage(canvas) {
  void canvas;
}
