import { describe, expect, it } from 'vitest';
import { buildReportOptions } from './reportOptions';
import { DEFAULT_REPORT_THEME, readReportTheme } from './reportTheme';
import { parseChartSpec, parseHeroData } from './descriptionText';

describe('parseHeroData', () => {
  it.each<[string, string, string | null]>([
    ['a quoted logo', '- Logo: "https://example.test/a.svg"', 'https://example.test/a.svg'],
    ['ten blanks before the quote', `- Logo:${' '.repeat(10)}"x.png"`, 'x.png'],
    ['eleven blanks are too many', `- Logo:${' '.repeat(11)}"x.png"`, null],
    ['an unquoted logo', '- Logo: x.png', null],
  ])('%s', (_name, spec, logo) => {
    expect(parseHeroData(`# Layout\n${spec}\n`).logo).toBe(logo);
  });

  it('reads tags as "<label> (<value>)", within the length limits', () => {
    const long = 'L'.repeat(101);
    const spec = `- Tags: Data Updated (May 2026), ${long} (x), Owner (${'v'.repeat(201)}), no value, Site (Osaka)`;
    expect(parseHeroData(spec).tags).toEqual([
      { id: 'tag-1', label: 'Data Updated', value: 'May 2026' },
      { id: 'tag-2', label: 'Site', value: 'Osaka' },
    ]);
    const past500 = `- Tags: ${'A (b), '.repeat(70)}Late (tag)`;
    expect(parseHeroData(past500).tags.map((t) => t.label)).not.toContain('Late');
  });
});

describe('parseChartSpec', () => {
  it.each<[string, string, { isChart: boolean; hasDataTable: boolean; description: string }]>([
    [
      'a chart block with a table',
      '- Chart: bar\n- Card description: "Sales"\nData Table: yes',
      {
        isChart: true,
        hasDataTable: true,
        description: 'Sales',
      },
    ],
    ['bare items', '- Chart\n- Data Table', { isChart: true, hasDataTable: true, description: '' }],
    ['"Datatable:"', '  Chart: line\n- Datatable: x', { isChart: true, hasDataTable: true, description: '' }],
    ['a table only', '- Table: rows', { isChart: false, hasDataTable: false, description: '' }],
    [
      '"Chart" inside a sentence is not a chart',
      'My Chart: later',
      { isChart: false, hasDataTable: false, description: '' },
    ],
  ])('%s', (_name, spec, expected) => {
    expect(parseChartSpec(spec)).toEqual(expected);
  });
});

describe('buildReportOptions', () => {
  it('orders the fixed sections, the charts with their indexes, the tables and the project table', () => {
    const options = buildReportOptions({
      projectName: '',
      projectDescription: null,
      theme: DEFAULT_REPORT_THEME,
      layoutSpec: null,
      components: [
        { key: 'a', name: 'A', spec: '- Chart: x\n- Data Table' },
        { key: 'unread', name: 'Unread', spec: null },
        { key: 't', name: 'T', spec: '- Table: y' },
        { key: 'b', name: 'B', spec: '- Chart: z' },
      ],
    });
    expect(options.sections.map((s) => [s.id, s.include, s.movable, s.pageBreak])).toEqual([
      ['titlepage', true, false, true],
      ['table-of-content', true, false, false],
      ['overview', true, false, true],
      ['chart-a', true, true, true],
      ['datatable-t', false, true, false],
      ['chart-b', true, true, true],
      ['datatable-project', false, true, false],
    ]);
    const charts = options.sections.flatMap((s) => (s.type === 'chart' ? [s.config] : []));
    expect(charts.map((c) => [c.velmoraIndex, c.dataTable?.componentKey ?? null])).toEqual([
      [0, 'a'],
      [1, null],
    ]);
    const title = options.sections[0]!;
    expect(title.type === 'titlepage' && title.config.title).toBe('Document');
    expect(options.pdfOptions).toMatchObject({
      pageSize: 'LETTER',
      pageOrientation: 'portrait',
      pageMargins: [40, 40, 40, 40],
    });
  });
});

describe('readReportTheme', () => {
  it('reads pixel texts and falls back for missing and unreadable values', () => {
    expect(
      readReportTheme({
        theme: { hero_padding: '32px', card_title_font_size: 'large', font_size: '', body_text: '#111' },
      }),
    ).toMatchObject({ heroPadding: 32, cardTitleSize: 18, fontSize: 16, bodyText: '#111', heroTitle: '#FFFFFF' });
    expect(readReportTheme(null)).toEqual(DEFAULT_REPORT_THEME);
  });

  it.each([
    ['muted_text', 'mutedText', '#6e6e80'],
    ['accent', 'accent', '#0090FF'],
    ['danger', 'danger', '#e5484d'],
  ] as const)('reads %s for the report, else %s is %s', (variable, field, fallback) => {
    expect(readReportTheme({ theme: { [variable]: ' #123456 ' } })[field]).toBe('#123456');
    expect(readReportTheme({ theme: { [variable]: '' } })[field]).toBe(fallback);
  });
});
