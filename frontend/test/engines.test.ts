// Every package the lock file installs runs on the oldest Node.js the front
// end says it needs (package.json's engines, the version the set-up scripts
// install at least): npm warns at every install of a package that wants a
// later one, and the package may well not run.

import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

type Version = [number, number, number];

function parse(text: string): Version {
  const [major = 0, minor = 0, patch = 0] = text.replace(/^v/, '').split('.').map(Number);
  return [major, minor, patch];
}

const compare = (a: Version, b: Version) => a[0] - b[0] || a[1] - b[1] || a[2] - b[2];

// Whether a version is in an npm range of the forms the lock file holds:
// alternatives joined by "||", each one or more comparators (">=", ">",
// "<", "<=", "^", a bare version meaning that line, or "*"). Anything else
// throws, so that a new form is never taken as a match.
function satisfies(version: string, range: string): boolean {
  const v = parse(version);
  return range.split('||').some((alternative) => {
    const comparators = alternative
      .trim()
      .replace(/(>=|<=|>|<)\s+/g, '$1')
      .split(/\s+/);
    return comparators.every((comparator) => {
      const match = /^(>=|<=|>|<|\^)?(v?\d+(?:\.\d+){0,2}|\*)$/.exec(comparator);
      if (!match) throw new Error(`unknown range form: ${range}`);
      const [, operator, bound] = match;
      if (bound === '*') return true;
      const b = parse(bound!);
      const parts = bound!.replace(/^v/, '').split('.').length;
      switch (operator) {
        case '>=':
          return compare(v, b) >= 0;
        case '>':
          return compare(v, b) > 0;
        case '<':
          return compare(v, b) < 0;
        case '<=':
          return compare(v, b) <= 0;
        case '^':
          return compare(v, b) >= 0 && v[0] === b[0] && (b[0] !== 0 || v[1] === b[1]);
        default:
          // A bare "20" or "20.1" is that whole line; a full version is itself.
          return parts === 3 ? compare(v, b) === 0 : v[0] === b[0] && (parts === 1 || v[1] === b[1]);
      }
    });
  });
}

describe('a version in a range', () => {
  it.each<[string, string, boolean]>([
    ['20.19.0', '>=20.16.0 || >=22.3.0', true],
    ['20.19.0', '>=22.13.0 || >=24', false],
    ['20.19.0', '^20.19.0 || >=22.12.0', true],
    ['20.18.1', '^20.19.0 || >=22.12.0', false],
    ['21.0.0', '^20.12||^22||>=24', false],
    ['20.19.0', '20 || >=22', true],
    ['8.11.0', '>=9.3.0 || >=8.10.0 <9.0.0', true],
    ['9.0.0', '>=8.10.0 <9.0.0', false],
    ['20.19.0', '>= 10', true],
    ['20.19.0', '>=v12.22.7', true],
    ['20.19.0', '*', true],
  ])('%s in %s: %s', (version, range, inside) => {
    expect(satisfies(version, range)).toBe(inside);
  });

  it('refuses a form it does not know', () => {
    expect(() => satisfies('20.19.0', '~20.1')).toThrow('unknown range form: ~20.1');
  });
});

describe('the packages of the lock file', () => {
  it("all run on the front end's oldest Node.js", () => {
    const read = (name: string) => JSON.parse(readFileSync(resolve(__dirname, '..', name), 'utf8'));
    const oldest = /^>=\s*(\d+\.\d+\.\d+)$/.exec(read('package.json').engines.node)![1]!;
    const packages = read('package-lock.json').packages as Record<string, { engines?: { node?: string } }>;
    const refusing = Object.entries(packages)
      .filter(([, entry]) => typeof entry.engines?.node === 'string' && !satisfies(oldest, entry.engines.node))
      .map(([path, entry]) => `${path} (${entry.engines!.node})`);
    expect(refusing).toEqual([]);
  });
});
