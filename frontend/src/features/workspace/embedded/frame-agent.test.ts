// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import { agentMayRun, answer, findGrid } from './frame-agent';

describe('where the agent runs', () => {
  it.each([
    [false, 'http://127.0.0.1:8123/app?x=1', true],
    // Whatever listens on IPv6 loopback under that name is not the preview.
    [false, 'http://localhost:8123/', false],
    [false, 'http://[::1]:8123/', false],
    [true, 'http://127.0.0.1:8123/', false],
    [false, 'https://127.0.0.1:8123/', false],
    [false, 'http://localhost.example.com/', false],
    [false, 'app://localhost/', false],
    [false, 'about:blank', false],
  ])('top %s at %s: %s', (isTop, href, expected) => {
    expect(agentMayRun(isTop, href)).toBe(expected);
  });
});

const grid = (id: string, rows: unknown[]) => ({
  namespace: 'tessal_ag_grid',
  type: 'AgGrid',
  props: { id, columnDefs: [{ field: 'region', headerName: 'Region' }, { field: 'sales' }], rowData: rows },
});

function store(layout: unknown, strs: Record<string, (string | number)[]>) {
  return { getState: () => ({ layout, paths: { strs } }) };
}

describe('grid lookup in the app’s stores', () => {
  const layout = {
    namespace: 'tessal_html',
    type: 'Div',
    props: {
      children: [
        {
          namespace: 'tessal_html',
          type: 'Div',
          props: { id: 'sales_table', children: grid('inner', [{ region: 'N', sales: 1 }]) },
        },
        grid('data_table_grid', [{ region: 'S', sales: 2 }]),
        { namespace: 'tessal_html', type: 'Div', props: { id: 'empty_table', children: [] } },
      ],
    },
  };
  const paths = {
    sales_table: ['props', 'children', 0],
    data_table_grid: ['props', 'children', 1],
    empty_table: ['props', 'children', 2],
    dangling: ['props', 'children', 9],
  };

  it.each([
    ['a component whose child is the grid', 'sales_table', [{ region: 'N', sales: 1 }]],
    ['the grid itself', 'data_table_grid', [{ region: 'S', sales: 2 }]],
    ['a component without a grid', 'empty_table', null],
    ['a path that leads nowhere', 'dangling', null],
    ['an unknown id', 'nothing', null],
  ])('%s', (_case, id, rows) => {
    const found = findGrid([store(layout, paths)], id);
    if (rows === null) expect(found).toBeNull();
    else
      expect(found).toEqual({
        columnDefs: [{ field: 'region', headerName: 'Region' }, { field: 'sales' }],
        rowData: rows,
      });
  });

  it('asks the newest store first and survives junk in the list', () => {
    const old = store(grid('g', [{ region: 'old' }]), { g: [] });
    const fresh = store(grid('g', [{ region: 'new' }]), { g: [] });
    expect(findGrid([old, null, { getState: 'no' }, fresh], 'g')?.rowData).toEqual([{ region: 'new' }]);
    expect(findGrid(undefined, 'g')).toBeNull();
  });
});

describe('answers from the page', () => {
  beforeEach(() => {
    document.body.innerHTML = `
      <svg data-chart width="200" height="100"><rect width="10" height="20"/></svg>
      <div><svg data-chart viewBox="0 0 50 50"><circle r="5"/></svg></div>`;
  });

  it('captures the second chart in document order at the asked size', async () => {
    const reply = await answer({ type: 'capture-chart', id: 'c1', index: 1, width: 500, height: 400 }, window);
    expect(reply).toMatchObject({ type: 'chart', id: 'c1' });
    const svg = (reply as { svg: string }).svg;
    expect(svg).toContain('<circle');
    expect(svg).toContain('width="500"');
    expect(svg).toContain('viewBox="0 0 50 50"');
  });

  it('keeps the drawing’s own proportions as its view box', async () => {
    const reply = await answer({ type: 'capture-chart', id: 'c0', index: 0, width: 500, height: 400 }, window);
    expect((reply as { svg: string }).svg).toContain('viewBox="0 0 200 100"');
  });

  it.each([2, -1])('index %s is out of range', async (index) => {
    expect(await answer({ type: 'capture-chart', id: 'c', index, width: 5, height: 5 }, window)).toEqual({
      type: 'out-of-range',
      id: 'c',
    });
  });

  it('uses the chart library’s export for its plots and reports its failure as an error', async () => {
    document.body.innerHTML = '<div class="js-plotly-plot"></div><div class="js-plotly-plot"></div>';
    const asked: unknown[] = [];
    (window as unknown as Record<string, unknown>).Plotly = {
      toImage: async (element: Element, options: unknown) => {
        asked.push(options);
        if (element === document.body.lastElementChild) throw new Error('plot not drawn');
        return 'data:image/svg+xml,' + encodeURIComponent('<svg><g/></svg>');
      },
    };
    try {
      expect(await answer({ type: 'capture-chart', id: 'a', index: 0, width: 300, height: 200 }, window)).toEqual({
        type: 'chart',
        id: 'a',
        svg: '<svg><g/></svg>',
      });
      expect(asked).toEqual([{ format: 'svg', width: 300, height: 200 }]);
      expect(await answer({ type: 'capture-chart', id: 'b', index: 1, width: 300, height: 200 }, window)).toEqual({
        type: 'error',
        id: 'b',
        message: 'plot not drawn',
      });
    } finally {
      delete (window as unknown as Record<string, unknown>).Plotly;
    }
  });
});
