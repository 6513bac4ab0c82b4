// The page as the program serves it from its compiled-in table.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { readFile, rename } from 'node:fs/promises';
import path from 'node:path';
import { describe, it } from 'node:test';

import { binaryPath } from './program.mjs';
import { startApp } from './webdriver.mjs';

// The folder the build embedded, as the build tree's cache records it.
function pageFolder() {
  const buildDir = process.env.LB_BUILD_DIR ?? path.dirname(binaryPath());
  const cache = readFileSync(path.join(buildDir, 'CMakeCache.txt'), 'utf8');
  const match = cache.match(/^LB_FRONTEND_DIST:PATH=(.*)$/m);
  assert.ok(match, 'the build tree names its page folder');
  return match[1];
}

async function pageFile(key) {
  return readFile(path.join(pageFolder(), key), 'utf8');
}

// What the page sees of its own document, script and style sheet.
function pageLoad() {
  const script = document.querySelector('script[type="module"]');
  const link = document.querySelector('link[rel="stylesheet"]');
  const sheet = [...document.styleSheets].find((s) => s.href === link?.href);
  let rules = -1;
  try {
    rules = sheet ? sheet.cssRules.length : -1;
  } catch {
    rules = -2; // the sheet loaded but its rules are hidden from the page
  }
  return {
    href: location.href,
    script: script && { src: new URL(script.src).pathname, crossOrigin: script.crossOrigin },
    styleSheet: link && { href: new URL(link.href).pathname, crossOrigin: link.crossOrigin, rules },
    mounted: document.getElementById('app')?.childElementCount ?? 0,
    bodyMargin: getComputedStyle(document.body).marginTop,
  };
}

function assertPageLoaded(page) {
  assert.equal(page.href, 'lumetta://localhost/index.html');
  assert.ok(page.script, 'the document names a module script');
  assert.match(page.script.src, /^\/assets\/[^/]+\.js$/);
  assert.equal(page.script.crossOrigin, 'anonymous');
  assert.ok(page.styleSheet, 'the document names a style sheet');
  assert.match(page.styleSheet.href, /^\/assets\/[^/]+\.css$/);
  assert.ok(page.styleSheet.rules > 0, `the style sheet's rules are readable (got ${page.styleSheet.rules})`);
  assert.ok(page.mounted > 0, 'the module script ran and mounted the page');
  assert.equal(page.bodyMargin, '0px');
}

describe('the embedded page', () => {
  it('loads its document, module script and style sheet from the table', async () => {
    const app = await startApp();
    try {
      // This web view keeps no resource timing for its own schemes: the
      // script's work and the sheet's rules show that both arrived.
      assertPageLoaded(await app.execute(pageLoad));
    } finally {
      await app.stop();
    }
  });

  it('answers every file with its bytes and content type, and falls back as the lookup order says', async () => {
    const app = await startApp();
    try {
      const { script, styleSheet } = await app.execute(pageLoad);
      const requests = ['/', '/index.html', '/index', '/favicon.svg', '/icons.svg', script.src, styleSheet.href,
                        '/no/such/page', '/assets/', '/%66avicon.svg', '/%zz', '/%C3'];
      const answers = await app.executeAsync(async (paths) => {
        const out = {};
        for (const p of paths) {
          const response = await fetch(p);
          out[p] = { status: response.status, type: response.headers.get('content-type'), body: await response.text() };
        }
        return out;
      }, requests);

      const documentText = await pageFile('index.html');
      const expected = {
        '/': ['text/html', documentText],
        '/index.html': ['text/html', documentText],
        '/index': ['text/html', documentText],
        '/favicon.svg': ['image/svg+xml', await pageFile('favicon.svg')],
        '/icons.svg': ['image/svg+xml', await pageFile('icons.svg')],
        [script.src]: ['text/javascript', await pageFile(script.src)],
        [styleSheet.href]: ['text/css', await pageFile(styleSheet.href)],
        '/no/such/page': ['text/html', documentText],
        '/assets/': ['text/html', documentText],
        '/%66avicon.svg': ['image/svg+xml', await pageFile('favicon.svg')],
      };
      for (const [request, [type, body]] of Object.entries(expected)) {
        const answer = answers[request];
        assert.equal(answer.status, 200, request);
        assert.equal(answer.type?.split(';')[0], type, request);
        assert.ok(answer.body === body, `${request}: the body is the page folder's file`);
      }
      for (const request of ['/%zz', '/%C3']) assert.equal(answers[request].status, 404, request);
    } finally {
      await app.stop();
    }
  });

  it("works with the build's page folder moved away", async () => {
    const folder = pageFolder();
    const aside = `${folder}.moved-by-e2e`;
    // A run that died before putting the folder back left it aside.
    if (!existsSync(folder) && existsSync(aside)) await rename(aside, folder);
    assert.ok(existsSync(path.join(folder, 'index.html')), `${folder} holds the built page`);

    await rename(folder, aside);
    try {
      const app = await startApp();
      try {
        assertPageLoaded(await app.execute(pageLoad));
        const favicon = await app.executeAsync(async () => (await fetch('/favicon.svg')).status);
        assert.equal(favicon, 200);
      } finally {
        await app.stop();
      }
    } finally {
      await rename(aside, folder);
    }
  });
});
