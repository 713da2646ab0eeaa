import { describe, expect, it } from 'vitest';
import {
  componentLogGroups,
  foldMessage,
  formatGap,
  gapBetween,
  parseLogLines,
  stripUploadPaths,
} from './componentLogs';

const line = (r: Record<string, unknown>) => `INFO 12:00:00 ${JSON.stringify(r)}`;

describe('reading the component’s log records', () => {
  const logs = [
    line({ timestamp: '2026-01-01T10:00:02.000Z', level: 'info', message: 'b2', filename: 'bar.py', request_id: 'B' }),
    'plain text without a record',
    '',
    'broken {"timestamp": ',
    line({ timestamp: '2026-01-01T10:00:00.000Z', level: 'info', message: 'a1', filename: 'bar.py', request_id: 'A' }),
    line({
      timestamp: '2026-01-01T10:00:01.500Z',
      level: 'error',
      message: 'in bar failed',
      filename: 'preview_utils.py',
      request_id: 'A',
    }),
    line({
      timestamp: '2026-01-01T10:00:01.000Z',
      level: 'info',
      message: 'via stack',
      filename: 'util.py',
      call_stack: 'x\n  File "charts/bar.py"',
      request_id: 'B',
    }),
    line({
      timestamp: '2026-01-01T10:00:03.000Z',
      level: 'info',
      message: 'other',
      filename: 'line.py',
      request_id: 'A',
    }),
    line({
      timestamp: '2026-01-01T10:00:00.500Z',
      level: 'info',
      message: 'preview info',
      filename: 'preview_utils.py',
      request_id: 'A',
    }),
    line({ timestamp: '2026-01-01T09:59:00.000Z', level: 'info', message: 'no request', filename: 'bar.py' }),
  ].join('\n');

  it('skips lines that are no record', () => {
    expect(parseLogLines(logs)).toHaveLength(7);
  });

  it.each([
    [
      'asc',
      [
        ['unknown', ['no request']],
        ['A', ['a1', 'in bar failed']],
        ['B', ['via stack', 'b2']],
      ],
    ],
    [
      'desc',
      [
        ['B', ['b2', 'via stack']],
        ['A', ['in bar failed', 'a1']],
        ['unknown', ['no request']],
      ],
    ],
  ] as const)('keeps this component’s records, grouped by request, in %s order', (order, expected) => {
    const groups = componentLogGroups(logs, 'bar.py', order);
    expect(groups.map((g) => [g.requestId, g.records.map((r) => r.message)])).toEqual(expected);
  });

  it('keeps nothing for a component without a file name', () => {
    expect(componentLogGroups(logs, '')).toEqual([]);
  });
});

describe('gaps between records', () => {
  it.each([
    [0, '+0s'],
    [0.4, '+0s'],
    [1, '+1ms'],
    [999.9, '+999ms'],
    [1000, '+1.0s'],
    [12345, '+12.3s'],
  ])('%s ms reads %s', (ms, expected) => {
    expect(formatGap(ms)).toBe(expected);
  });

  it('the first record of a group has none', () => {
    const [record] = parseLogLines(line({ timestamp: '2026-01-01T10:00:00Z' }));
    expect(gapBetween(undefined, record!)).toBeNull();
  });
});

describe('paths in messages', () => {
  it.each([
    ['/home/u/app/uploads/p42/charts/bar.py line 3', 'charts/bar.py line 3'],
    ['C:\\Users\\u\\uploads\\p42\\charts\\bar.py', 'charts\\bar.py'],
    ['D:/data/uploads/p42/charts/bar.py', 'charts/bar.py'],
    ['see /srv/uploads/p42/a.py and /srv/uploads/p42/b.py', 'see a.py and b.py'],
    ['another project /srv/uploads/p7/a.py', 'another project /srv/uploads/p7/a.py'],
    ['relative uploads/p42/a.py', 'relative uploads/p42/a.py'],
    // Folder names with blanks, as the platforms' user folders have them.
    [
      'File "C:\\Users\\user name\\AppData\\Local\\Velmora Studio\\uploads\\p42\\charts\\bar.py", line 3',
      'File "charts\\bar.py", line 3',
    ],
    [
      'File "/Users/user name/Library/Application Support/velmora/uploads/p42/charts/bar.py", line 3',
      'File "charts/bar.py", line 3',
    ],
    ['in /home/user name/app/uploads/p42/charts/bar.py: KeyError', 'in charts/bar.py: KeyError'],
    ['KeyError at C:\\My Data\\uploads\\p42\\charts\\bar.py', 'KeyError at charts\\bar.py'],
    ['copied /tmp/a b.csv to /srv/uploads/p42/b.csv', 'copied /tmp/a b.csv to b.csv'],
    // A quoted path is whole up to its quote, even where a folder name ends
    // in a blank.
    ['File "/home/ada/old charts /uploads/p42/charts/bar.py", line 3', 'File "charts/bar.py", line 3'],
    ["No such file: '/srv/ /uploads/p42/sales.csv'", "No such file: 'sales.csv'"],
    ['"a" and "/srv/x y /uploads/p42/b.py"', '"a" and "b.py"'],
    // Only a path that begins with a slash or a drive letter is shortened.
    ['relative data/uploads/p42/a.py', 'relative data/uploads/p42/a.py'],
    ['./uploads/p42/a.py', './uploads/p42/a.py'],
    ['File "data/uploads/p42/a.py"', 'File "data/uploads/p42/a.py"'],
    ['path=/srv/uploads/p42/a.py (copy:C:\\u\\uploads\\p42\\b.py)', 'path=a.py (copy:b.py)'],
  ])('%s', (message, expected) => {
    expect(stripUploadPaths(message, 'p42')).toBe(expected);
  });
});

describe('long messages', () => {
  const long = Array.from({ length: 12 }, (_, i) => `l${i}`).join('\n');
  it('fold to ten lines until expanded', () => {
    expect(foldMessage(long, false)).toEqual({
      text: `${long.split('\n').slice(0, 10).join('\n')}\n...`,
      folded: true,
    });
    expect(foldMessage(long, true)).toEqual({ text: long, folded: false });
    expect(foldMessage('a\nb', false)).toEqual({ text: 'a\nb', folded: false });
  });
});
