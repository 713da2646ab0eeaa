// @vitest-environment node
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const root = resolve(__dirname, '..');

function filesUnder(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    return statSync(path).isDirectory() ? filesUnder(path) : [path];
  });
}

const containing = (files: string[], text: string) =>
  files.filter((file) => readFileSync(file, 'utf8').includes(text)).map((file) => relative(root, file));

describe('the sources', () => {
  it('name the shell bridge only in src/shell/', () => {
    const outside = filesUnder(join(root, 'src')).filter((f) => !f.startsWith(join(root, 'src', 'shell')));
    expect(containing(outside, '__VELMORA_SHELL__')).toEqual([]);
    expect(containing(outside, 'SHELL_BRIDGE_GLOBAL')).toEqual([]);
  });
});

describe.runIf(existsSync(join(root, 'dist', 'index.html')))('the production bundle', () => {
  const files = () => filesUnder(join(root, 'dist'));

  it('holds no test fake and no way to override its settings', () => {
    const scripts = files().filter((f) => /\.(m?js|html)$/.test(f));
    for (const marker of [
      '__VELMORA_E2E_CONFIG__',
      '__fakeShell',
      'installFakeBridge',
      'fake-session-id',
      '__velmoraAnalytics',
      '__velmoraStore',
    ]) {
      expect(containing(scripts, marker), marker).toEqual([]);
    }
  });

  it("loads the loader's scheme script, then one module script from a hashed name under /assets/, with no inline script and no style sheet before the first paint", () => {
    const html = readFileSync(join(root, 'dist', 'index.html'), 'utf8');
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    expect(scripts.map(([, attributes]) => attributes!.trim())).toEqual([
      // Blocking, in the head, before the loader's first paint.
      'src="/loader-scheme.js"',
      expect.stringMatching(/^type="module"[^>]*src="\/assets\/index-[\w-]{8}\.js"$/),
    ]);
    expect(scripts.map(([, , body]) => body!.trim())).toEqual(['', '']);
    expect(html.indexOf('src="/loader-scheme.js"')).toBeLessThan(html.indexOf('<body>'));
    expect(existsSync(join(root, 'dist', 'loader-scheme.js'))).toBe(true);
    // The application's styles come with its bundle; a linked sheet would
    // hold back the static loader's first paint.
    expect(html).not.toMatch(/<link rel="stylesheet"/);
    for (const [, href] of html.matchAll(/<link\b[^>]*href="(\/assets\/[^"]+)"/g)) {
      expect(href).toMatch(/^\/assets\/[\w-]+-[\w-]{8}\.js$/);
    }
  });

  it('has a messenger host page that loads only its own small module graph, without the shell bridge', () => {
    const html = readFileSync(join(root, 'dist', 'messenger-host.html'), 'utf8');
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    expect(scripts).toHaveLength(1);
    expect(scripts[0]![1]).toMatch(/type="module"[^>]*src="\/assets\/messenger-host-[\w-]{8}\.js"/);
    expect(scripts[0]![2]!.trim()).toBe('');
    const loaded = [...html.matchAll(/(?:src|href)="(\/assets\/[^"]+\.js)"/g)].map((m) => join(root, 'dist', m[1]!));
    expect(containing(loaded, '__VELMORA_SHELL__')).toEqual([]);
    expect(containing(loaded, 'plugin:opener')).toEqual([]);
  });
});
