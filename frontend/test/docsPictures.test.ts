// The pictures the browser tests leave are listed in docs/front-end.md, so
// that a reader of the artifacts folder finds which test took each one.

import { readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const E2E = resolve(__dirname, '../e2e');
const DOC = readFileSync(resolve(__dirname, '../../docs/front-end.md'), 'utf8');

// The fixed names a test file gives its pictures: screenshot('name'), the
// picture: 'name' of a table of cases, a path ending in 'name.png', and
// schemePicture('name', ...), which is 'name' in the light scheme and
// 'name-dark' in the dark one (a file that passes a table's picture to it
// takes both of each, but for the pictures named for the dark scheme
// already). Names made at run time (a page number) are the doc's to spell
// as a pattern.
function pictureNames(source: string): string[] {
  const literal = (pattern: RegExp) => [...source.matchAll(pattern)].map((m) => m[1]!);
  const inBothSchemes = literal(/schemePicture\('([\w-]+)'/g);
  const tabled = literal(/picture: '([\w-]+)'/g);
  const names = [
    ...literal(/screenshot\('([\w-]+)'\)/g),
    ...literal(/'([\w-]+)\.png'/g),
    ...tabled,
    ...inBothSchemes,
    ...inBothSchemes.map((name) => `${name}-dark`),
    ...(/schemePicture\(picture,/.test(source)
      ? tabled.filter((name) => !name.endsWith('-dark')).map((name) => `${name}-dark`)
      : []),
  ];
  return [...new Set(names)].sort();
}

describe('the pictures of the browser tests', () => {
  it.each([
    ["screenshot('login-page');", ['login-page']],
    ["path: join(artifactsDir, 'pdf-report-dialog.png')", ['pdf-report-dialog']],
    ["screenshot(schemePicture('projects-page', scheme))", ['projects-page', 'projects-page-dark']],
    [
      "{ picture: 'startup-error' }, { picture: 'boot' } ... schemePicture(picture, scheme)",
      ['boot', 'boot-dark', 'startup-error', 'startup-error-dark'],
    ],
    [
      "{ picture: 'startup-preflight-warnings-dark' } ... screenshot(size.picture)",
      ['startup-preflight-warnings-dark'],
    ],
    ['screenshot(`${name}.png`)', []],
  ])('are named by %s', (source, names) => {
    expect(pictureNames(source)).toEqual(names);
  });

  const files = readdirSync(E2E).filter((file) => file.endsWith('.e2e.ts'));
  it.each(files)('of %s are each listed in docs/front-end.md', (file) => {
    const unlisted = pictureNames(readFileSync(join(E2E, file), 'utf8')).filter(
      (name) => !DOC.includes(`\`${name}.png\``),
    );
    expect(unlisted).toEqual([]);
  });
});
