// The real save dialog, answered through the X tools, for tests that choose
// files. A dialog takes about half a second to come when idle.
import { execFile } from 'node:child_process';
import { lstat } from 'node:fs/promises';
import { promisify } from 'node:util';

import { sleep, untilTrue } from './waiting.mjs';
import { focusWindow, hasFocus, isVisible, newVisibleWindow, newWindowNow, pressUntil, visibleWindowIds, windowGone } from './x_windows.mjs';

const execFileAsync = promisify(execFile);

// The focused name field's whole text: selecting it all makes it the X
// primary selection.
async function nameFieldText() {
  await execFileAsync('xdotool', ['key', 'ctrl+a']);
  const { stdout } = await execFileAsync('xclip', ['-o', '-selection', 'primary']).catch(() => ({ stdout: '' }));
  return stdout;
}

// Types `file` into the name field of the save dialog `dialog`. xdotool
// loses letters outside the keyboard map now and then on a loaded machine,
// and the field completes what is typed against the folder's files,
// sometimes late: the field is read back twice and typed again until it holds
// exactly `file`. Keys go wherever the focus is, and GTK may hand it back to
// the main window a moment after an earlier dialog has gone: each round
// focuses the dialog first and checks it still has the focus after.
export async function typeIntoNameField(dialog, file) {
  await untilTrue(`the name field to hold ${file}`, 120000, async () => {
    await focusWindow(dialog, 'the save dialog');
    await execFileAsync('xdotool', ['key', 'ctrl+a']);
    await execFileAsync('xdotool', ['type', '--delay', '5', file]);
    const first = await nameFieldText();
    await sleep(150);
    const second = await nameFieldText();
    if (!(await hasFocus(dialog))) throw new Error('the dialog lost the input focus');
    if (first !== file || second !== file) throw new Error(`it held ${JSON.stringify(first)}, then ${JSON.stringify(second)}`);
    return true;
  }, 0);
}

// Answers the save dialog `dialog` (found with newVisibleWindow) with
// `file`, and "Replace" when something is there already; null cancels.
// Resolves once the dialog has gone.
export async function answerSaveDialog(dialog, file, known = new Set()) {
  await focusWindow(dialog, 'the save dialog');
  if (file === null) {
    await pressUntil(dialog, 'Escape', 'the dialog to close', async () => !(await isVisible(dialog)));
    return;
  }
  const exists = await lstat(file).then(
    () => true,
    () => false,
  );
  await typeIntoNameField(dialog, file);
  if (!exists) {
    await pressUntil(dialog, 'Return', 'the dialog to close', async () => !(await isVisible(dialog)));
    return;
  }
  const asking = new Set([...known, String(dialog)]);
  const what = 'the question whether to replace the file';
  const question = await pressUntil(dialog, 'Return', what, () => newWindowNow(asking));
  await focusWindow(question, what);
  await pressUntil(question, 'Return', 'the question to close', async () => !(await isVisible(question)));
  await windowGone(dialog, 'the dialog to close');
}

// Sends "plugin:dialog|save" from the page and answers the real dialog with
// `file` (and "Replace" when something is there already). Resolves to what
// the page's call got, as app.invoke does.
export async function chooseInSaveDialog(app, file) {
  const known = new Set(await visibleWindowIds());
  const answer = app.invoke('plugin:dialog|save', { options: {} });
  const dialog = await newVisibleWindow(known, 'the save dialog');
  await answerSaveDialog(dialog, file, known);
  return answer;
}
