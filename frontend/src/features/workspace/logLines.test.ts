import { describe, expect, it } from 'vitest';
import { findMatches, highlight, linesOf, splitLog } from './logLines';

describe('splitLog', () => {
  it.each([
    ['one line', 'a', ['a']],
    ['trailing newline ends the last line', 'a\nb\n', ['a', 'b']],
    ['blank lines inside are kept', 'a\n\nb', ['a', '', 'b']],
    ['carriage returns are not part of a line', 'a\r\nb\r\n', ['a', 'b']],
    ['colour codes are dropped', '\u001b[31mred\u001b[0m text\n\u001b[1;32mok', ['red text', 'ok']],
    ['an empty log is one empty line', '', ['']],
  ])('%s', (_name, text, lines) => {
    const log = splitLog(text);
    expect(log.lines).toEqual(lines);
    expect(log.lower).toEqual(lines.map((l) => l.toLowerCase()));
  });
});

describe('findMatches', () => {
  const log = splitLog('Request TIMEOUT\nok\nsecond timeout, then a Timeout\nTime out\naaaa');
  it.each([
    ['every hit, any case, a line once per hit', 'timeout', [0, 2, 2]],
    ['query in capitals', 'TimeOut', [0, 2, 2]],
    ['no line holds it', 'nothing', []],
    ['spaces count', 'time out', [3]],
    ['hits do not overlap', 'aaa', [4]],
    ['too short to search', 'ti', null],
    ['empty', '', null],
  ])('%s', (_name, query, found) => {
    expect(findMatches(log, query)).toEqual(found);
  });

  it.each([
    [[], []],
    [[0, 2, 2], [0, 2]],
    [[1, 1, 1, 4, 5, 5], [1, 4, 5]],
  ])('linesOf %j', (matches, lines) => {
    expect(linesOf(matches)).toEqual(lines);
  });
});

describe('highlight', () => {
  const cut = (line: string, query: string) =>
    highlight(line, line.toLowerCase(), query).map((p) => (p.hit ? `[${p.text}]` : p.text)).join('');
  it.each([
    ['keeps the line’s own case', 'a Timeout here', 'timeout', 'a [Timeout] here'],
    ['every hit', 'ab-AB-ab', 'ab', '[ab]-[AB]-[ab]'],
    ['hits that touch', 'aaaa', 'aa', '[aa][aa]'],
    ['at both ends', 'errX error', 'err', '[err]X [err]or'],
    ['no hit', 'plain', 'zzz', 'plain'],
    ['markup stays text', '<b>bold</b>', 'bold', '<b>[bold]</b>'],
    // "İ" lowercases to two characters: offsets would slip, so no marks.
    ['lowercase changes the length', 'İstanbul timeout', 'timeout', 'İstanbul timeout'],
  ])('%s', (_name, line, query, shown) => {
    expect(cut(line, query)).toBe(shown);
  });
});
