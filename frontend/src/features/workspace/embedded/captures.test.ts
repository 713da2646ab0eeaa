// @vitest-environment jsdom
// jsdom: its HTML parser keeps SVG in its namespace, as the browser's does.
import { describe, expect, it, vi } from 'vitest';
import { captureChart, gridData, type PreviewFrameHandle } from './captures';

const ORIGIN = 'http://127.0.0.1:8123';

describe('captures and grid data', () => {
  const handle = (answer: object | Error): PreviewFrameHandle => ({
    projectId: 'p1',
    origin: ORIGIN,
    channel: {
      request: vi.fn(async () => {
        if (answer instanceof Error) throw answer;
        return answer as never;
      }),
    },
  });

  it.each([
    [
      'a chart',
      { type: 'chart', id: 'x', svg: '<svg onload="alert(1)"><script>x()</script><rect/></svg>' },
      { svg: '<svg><rect></rect></svg>' },
    ],
    ['out of range', { type: 'out-of-range', id: 'x' }, 'out-of-range'],
  ])('a capture answered with %s', async (_case, answer, expected) => {
    await expect(captureChart(handle(answer), { index: 1, width: 500, height: 400 })).resolves.toEqual(expected);
  });

  it.each([
    ['an error', { type: 'error', id: 'x', message: 'no chart library' }, 'no chart library'],
    ['markup that is no SVG', { type: 'chart', id: 'x', svg: '<img src=x>' }, 'no SVG'],
    ['silence', new Error('The preview did not answer within 5000 ms'), 'did not answer'],
  ])('a capture answered with %s rejects', async (_case, answer, message) => {
    await expect(captureChart(handle(answer), { index: 0, width: 500, height: 400 })).rejects.toThrow(message);
  });

  it('a negative index is out of range without asking the frame', async () => {
    const frame = handle({ type: 'chart', id: 'x', svg: '<svg/>' });
    await expect(captureChart(frame, { index: -1, width: 500, height: 400 })).resolves.toBe('out-of-range');
    expect(frame.channel.request).not.toHaveBeenCalled();
  });

  it('grid data: the grid, or not found', async () => {
    const grid = { type: 'grid', id: 'x', columnDefs: [{ field: 'a' }], rowData: [{ a: 1 }] };
    await expect(gridData(handle(grid), 'sales_table')).resolves.toEqual({
      columnDefs: [{ field: 'a' }],
      rowData: [{ a: 1 }],
    });
    await expect(gridData(handle({ type: 'not-found', id: 'x' }), 'sales_table')).resolves.toBe('not-found');
  });
});
