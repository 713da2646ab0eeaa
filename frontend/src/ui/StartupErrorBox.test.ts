import { describe, expect, it } from 'vitest';
import { messageLines } from './StartupErrorBox';

describe('the lines of an error message', () => {
  it.each([
    [
      '- uv (the Python package manager): /opt/velmora-studio/uv',
      { item: 'uv (the Python package manager)', path: '/opt/velmora-studio/uv' },
    ],
    // A path with blanks and a colon of its own is taken to the line's end.
    [
      '- wheel (x): /Users/a b/Velmora Studio.app/res: 2/w.whl',
      { item: 'wheel (x)', path: '/Users/a b/Velmora Studio.app/res: 2/w.whl' },
    ],
    ['- not a file: relative/path', { text: '- not a file: relative/path' }],
    ['These companions are missing:', { text: 'These companions are missing:' }],
    ['', { text: '' }],
  ])('%j', (line, expected) => {
    expect(messageLines(line)).toEqual([expected]);
  });
});
