import { describe, expect, it } from 'vitest';
import { finalizeOutline, itemLabel, readOutline, timeId } from './outline';

describe('the outline', () => {
  it('reads what the service answers, missing parts empty', () => {
    expect(readOutline({ project_name: 'QC', charts: [{ id: 1, initial_prompt: 'Bar of defects' }, null] })).toEqual({
      project_name: 'QC',
      project_description: '',
      charts: [{ id: '1', initial_prompt: 'Bar of defects' }],
      global_filters: [],
      theme: null,
      other_details: '',
    });
  });

  it('sends only filled items, finalized', () => {
    const outline = readOutline({
      charts: [
        { id: 'a', initial_prompt: 'Defects per site' },
        { id: 'b', initial_prompt: '  \n ' },
      ],
      global_filters: [{ id: 'f', initial_prompt: '' }],
      theme: { initial_prompt: 'dark' },
    });
    const body = finalizeOutline(outline);
    expect(body.charts.map((c) => c.id)).toEqual(['a']);
    expect(body.global_filters).toEqual([]);
    expect(body.finalized).toBe(true);
    expect(body.theme).toEqual({ initial_prompt: 'dark' });
  });

  it.each<[string, string[], string]>([
    ['a free millisecond', ['999'], '1000'],
    ['the millisecond taken', ['1000'], '1001'],
    ['a run of taken milliseconds', ['1000', '1001', '1002'], '1003'],
  ])('ids: %s', (_name, taken, id) => expect(timeId(1000, taken)).toBe(id));

  it('bumps prefixed ids and labels items by title or first line', () => {
    expect(timeId(5, ['badge_5'], 'badge_')).toBe('badge_6');
    expect(itemLabel({ id: '1', initial_prompt: 'Line one\nline two' })).toBe('Line one');
    expect(itemLabel({ id: '1', initial_prompt: 'x', prompt_title: 'Title' })).toBe('Title');
  });
});
