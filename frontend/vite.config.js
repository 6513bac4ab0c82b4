import { createHash } from 'node:crypto';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import tailwindcss from '@tailwindcss/vite';

// The host embeds exactly five files, so the build keeps to one script and
// one style sheet: dynamic imports are folded into the entry and every asset
// that a module refers to (a .wasm, say) is inlined as a data URL.
const outDir = process.env.LB_FRONTEND_DIST || fileURLToPath(new URL('../dist', import.meta.url));

// Build trees build the page side by side into folders of their own. Vite
// refuses a second build of one project while another runs, by a lock in its
// cache folder: one cache folder per output folder keeps them apart, while two
// builds into the same folder still exclude each other.
const outKey = createHash('sha256').update(outDir).digest('hex').slice(0, 16);
const cacheDir = fileURLToPath(new URL(`node_modules/.vite/out-${outKey}`, import.meta.url));

export default defineConfig({
  cacheDir,
  // Every component in runes mode, also those that declare no state of their own.
  plugins: [tailwindcss(), svelte({ configFile: false, compilerOptions: { runes: true } })],
  // The encoding worker is inlined into the script (`?worker&inline`) as a
  // module, like the page's own script.
  worker: { format: 'es' },
  build: {
    outDir,
    emptyOutDir: true,
    cssCodeSplit: false,
    assetsInlineLimit: () => true,
    // The one script holds both builds of the WebP encoder (see
    // webpEncoder.js): larger than Vite's hint for a chunk, by design.
    chunkSizeWarningLimit: 1200,
    rolldownOptions: {
      output: {
        codeSplitting: false,
        // Without code splitting the sheet would be named after the bundle
        // ("style"); it belongs to the entry like the script.
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith('.css'))
            ? 'assets/index-[hash][extname]'
            : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    include: ['src/**/*.test.js'],
    // A limit only guards against a hang, never times the code: a few times
    // what the slowest test needs on a machine busy with other builds. A test
    // whose work grows with a size sets its own.
    testTimeout: 60000,
    hookTimeout: 60000,
  },
});
