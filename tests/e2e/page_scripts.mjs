// Scripts that the end-to-end tests and the save benchmark run in the
// program's page, on an app from startApp().
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const hostSources = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../frontend/src/host');

// The page's own wrapper modules as one script body whose value is
// fsWriteFile: the program's page comes from its executable, and no module
// can be added to it. `source(name)` reads a module, by default this tree's.
export function fsWriteFileScript(source = (name) => readFileSync(path.join(hostSources, name), 'utf8')) {
  const body = ['invoke.js', 'fs.js']
    .map(source)
    .join('\n')
    .replace(/^import .*;$/gm, '')
    .replace(/^export /gm, '');
  return `${body}\nreturn fsWriteFile;`;
}

// WebKitWebDriver has no log API: the page keeps its own console errors.
// Resolves to a function that answers those logged since it last asked.
export async function keepConsoleErrors(app) {
  await app.execute(() => {
    window.__consoleErrors = [];
    const original = console.error.bind(console);
    console.error = (...args) => {
      window.__consoleErrors.push(args.map((a) => (a instanceof Error ? `${a.name}: ${a.message}` : String(a))));
      original(...args);
    };
  });
  return () => app.execute(() => window.__consoleErrors.splice(0));
}

// Types `text` into the card's text field, as far as the page can tell.
export function setCardText(app, text) {
  return app.execute((value) => {
    const input = document.getElementById('text-input');
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }, text);
}

// Chooses a made-up picture in "BG Image" as a user would and waits until
// the card has taken its size. `kind` is 'noise' (random bytes with a
// transparent band at the left: the encoders' worst case) or 'photo' (colour
// gradients with fine grain, as a camera's would be).
export function chooseBackgroundPicture(app, width, height, kind = 'noise') {
  return app.executeAsync(
    async (width, height, kind) => {
      const source = new OffscreenCanvas(width, height);
      const context = source.getContext('2d');
      const pixels = context.createImageData(width, height);
      const next = (seed) => (seed * 1103515245 + 12345) >>> 0;
      if (kind === 'photo') {
        let seed = 7;
        for (let y = 0, i = 0; y < height; y++) {
          for (let x = 0; x < width; x++, i += 4) {
            seed = next(seed);
            const grain = (seed >>> 28) - 8;
            pixels.data[i] = (x * 255) / width + grain;
            pixels.data[i + 1] = (y * 255) / height + grain;
            pixels.data[i + 2] = 128 + 100 * Math.sin((x + y) / 300) + grain;
            pixels.data[i + 3] = 255;
          }
        }
      } else {
        let seed = 1;
        for (let i = 0; i < pixels.data.length; i++) {
          seed = next(seed);
          pixels.data[i] = seed >>> 24;
        }
        for (let i = 3; i < pixels.data.length; i += 4) if (Math.floor(i / 4) % width < width / 8) pixels.data[i] = 0;
      }
      context.putImageData(pixels, 0, 0);
      const name = `${kind}.png`;
      const files = new DataTransfer();
      files.items.add(new File([await source.convertToBlob({ type: 'image/png' })], name, { type: 'image/png' }));
      const input = document.getElementById('file-input');
      input.files = files.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));
      const canvas = document.querySelector('canvas');
      while (canvas.width !== width || canvas.height !== height) await new Promise((later) => setTimeout(later, 20));
    },
    width,
    height,
    kind,
  );
}

// The page's thread as seen by a timer and by animation frames: stop()
// answers the longest gap between two of their callbacks since start(), and
// how many of each there were.
export function threadProbe(app) {
  return {
    start: () =>
      app.execute(() => {
        const probe = { longest: 0, ticks: 0, frames: 0, running: true };
        let lastTick = performance.now();
        let lastFrame = lastTick;
        const tick = () => {
          const now = performance.now();
          probe.longest = Math.max(probe.longest, now - lastTick);
          lastTick = now;
          probe.ticks++;
          if (probe.running) setTimeout(tick, 4);
        };
        const frame = (now) => {
          probe.longest = Math.max(probe.longest, now - lastFrame);
          lastFrame = now;
          probe.frames++;
          if (probe.running) requestAnimationFrame(frame);
        };
        setTimeout(tick, 4);
        requestAnimationFrame(frame);
        window.__threadProbe = probe;
      }),
    stop: () =>
      app.execute(() => {
        window.__threadProbe.running = false;
        const { longest, ticks, frames } = window.__threadProbe;
        return { longest, ticks, frames };
      }),
  };
}

// Records what the page's own thread does while it saves: every encoder it
// runs itself (canvas encoders, WebAssembly), each strip of the canvas it
// reads (its rows)
// and each message it posts to a worker. The page's functions are wrapped
// in place and put back on stop.
export function encoderWatch(app) {
  return {
    start: () =>
      app.execute(() => {
        const watch = { encoders: [], reads: 0, tallest: 0, posted: 0, undo: [] };
        const wrap = (owner, name, before) => {
          const original = owner[name];
          if (typeof original !== 'function') return;
          owner[name] = function (...args) {
            before(args);
            return new.target ? Reflect.construct(original, args, new.target) : original.apply(this, args);
          };
          watch.undo.push(() => {
            owner[name] = original;
          });
        };
        const encoder = (label) => () => watch.encoders.push(label);
        wrap(HTMLCanvasElement.prototype, 'toBlob', encoder('toBlob'));
        wrap(HTMLCanvasElement.prototype, 'toDataURL', encoder('toDataURL'));
        if (window.OffscreenCanvas) wrap(OffscreenCanvas.prototype, 'convertToBlob', encoder('convertToBlob'));
        for (const name of ['instantiate', 'instantiateStreaming', 'compile', 'compileStreaming', 'Instance', 'Module'])
          wrap(WebAssembly, name, encoder(`WebAssembly.${name}`));
        wrap(CanvasRenderingContext2D.prototype, 'getImageData', (args) => {
          if (args[2] <= 1 && args[3] <= 1) return;  // a probe of one pixel, not a strip
          watch.reads++;
          watch.tallest = Math.max(watch.tallest, args[3]);
        });
        wrap(Worker.prototype, 'postMessage', () => {
          watch.posted++;
        });
        window.__encoderWatch = watch;
      }),
    stop: () =>
      app.execute(() => {
        const watch = window.__encoderWatch;
        for (const undo of watch.undo.reverse()) undo();
        const { encoders, reads, tallest, posted } = watch;
        return { encoders, reads, tallest, posted };
      }),
  };
}

// The source of a page-side function that resolves once the host has
// decided on every navigation the page began before calling it. A refused
// navigation leaves no trace in the page, so it waits for two commands: the
// first is sent once the page's pending navigation has asked the host (a
// scheduled navigation starts in the next turn), the second after that
// question, on the same way to the host, so its answer comes after the
// host's decision.
export const HOST_DECIDED = `async () => {
  for (let i = 0; i < 2; i++) await window.__HOST_INTERNALS__.invoke('plugin:app|name');
}`;
