import { invokeHost } from './invoke.js';

// Resolves to the chosen path, or null when the user cancelled.
export async function dialogSave(options = {}) {
  // Frozen so that nothing can change the options while the dialog is open.
  if (typeof options === 'object' && options !== null) Object.freeze(options);
  return invokeHost('plugin:dialog|save', { options });
}
