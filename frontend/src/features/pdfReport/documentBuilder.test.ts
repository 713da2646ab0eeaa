import { describe, expect, it } from 'vitest';
import type { TDocumentDefinitions } from 'pdfmake/interfaces';
import { buildDocument, NO_CONTENT, NO_PROJECT, type ReportCaptures } from './documentBuilder';
import type { ReportOptions, ReportSection } from './reportModel';
import { DEFAULT_REPORT_THEME, readReportTheme } from './reportTheme';
import { chartSvg, grid, reportOf, seededRandom } from './testReport';

type Node = Record<string, unknown>;
const project = { name: 'Quarterly Plant Review', description: 'Output of every line' };

function build(options: ReportOptions, captures: Partial<ReportCaptures> = {}, seed = 1) {
  const result = buildDocument(
    options,
    { charts: {}, grids: {}, logo: null, ...captures },
    DEFAULT_REPORT_THEME,
    project,
    seededRandom(seed),
  );
  if ('error' in result) throw new Error(result.error);
  return result;
}

// The document as the reader meets it: pages (as the breaks make them)
// with their orientation and the texts on them.
function pages(definition: TDocumentDefinitions): { orientation: string; texts: string[] }[] {
  const result: { orientation: string; texts: string[] }[] = [];
  for (const node of definition.content as unknown as Node[]) {
    if (result.length === 0 || node.pageBreak === 'before') {
      result.push({ orientation: String(node.pageOrientation ?? definition.pageOrientation), texts: [] });
    }
    result[result.length - 1]!.texts.push(...texts(node));
  }
  return result;
}

function texts(node: unknown): string[] {
  if (node === null || typeof node !== 'object') return typeof node === 'string' && node ? [node] : [];
  if (Array.isArray(node)) return node.flatMap(texts);
  const n = node as Node;
  return [
    ...(typeof n.text === 'string' && n.text ? [n.text] : texts(n.text)),
    ...texts(n.stack),
    ...texts(n.columns),
    ...texts(n.ul),
    ...texts((n.table as Node | undefined)?.body),
  ];
}

function walk(node: unknown, visit: (n: Node) => void): void {
  if (node === null || typeof node !== 'object') return;
  if (Array.isArray(node)) return node.forEach((child) => walk(child, visit));
  visit(node as Node);
  for (const key of ['stack', 'columns', 'ul', 'text']) walk((node as Node)[key], visit);
  walk(((node as Node).table as Node | undefined)?.body, visit);
}

function anchors(definition: TDocumentDefinitions): string[] {
  const ids: string[] = [];
  walk(definition.content, (n) => typeof n.id === 'string' && ids.push(n.id));
  return ids;
}

function contentsLinks(definition: TDocumentDefinitions): string[] {
  const links: string[] = [];
  walk(definition.content, (n) => typeof n.linkToDestination === 'string' && links.push(n.linkToDestination));
  return links;
}

function tableRows(definition: TDocumentDefinitions): string[][][] {
  const tables: string[][][] = [];
  walk(definition.content, (n) => {
    const body = (n.table as { body?: Node[][]; headerRows?: number } | undefined)?.body;
    if (body && (n.table as { headerRows?: number }).headerRows === 1) {
      tables.push(body.slice(1).map((row) => row.map((cell) => String(cell.text))));
    }
  });
  return tables;
}

function section<T extends ReportSection['type']>(options: ReportOptions, id: string) {
  const found = options.sections.find((s) => s.id === id);
  if (!found) throw new Error(`no section ${id}`);
  return found as Extract<ReportSection, { type: T }>;
}

function withOverview(options: ReportOptions): ReportOptions {
  section<'overview'>(options, 'overview').config.paragraphs.push({
    id: 'p1',
    content: 'Steady output.',
    formatting: { alignment: 'left', fontSize: 12, bold: false, italic: false, color: '#000000' },
  });
  return options;
}

const shots = (...keys: string[]) => Object.fromEntries(keys.map((key) => [key, { svg: chartSvg(key) }]));

describe('buildDocument', () => {
  it.each<[string, (o: ReportOptions) => void, string | null]>([
    ['refuses a report with nothing included', (o) => o.sections.forEach((s) => (s.include = false)), NO_CONTENT],
    [
      'still makes a report without charts',
      (o) => o.sections.forEach((s) => s.type === 'chart' && (s.include = false)),
      null,
    ],
  ])('%s', (_name, change, error) => {
    const options = withOverview(reportOf(2));
    change(options);
    const result = buildDocument(
      options,
      { charts: {}, grids: {}, logo: null },
      DEFAULT_REPORT_THEME,
      project,
      Math.random,
    );
    if (error) return expect(result).toEqual({ error });
    if ('error' in result) throw new Error(result.error);
    expect(pages(result.definition).map((p) => p.texts[0])).toEqual([
      'Quarterly Plant Review',
      'Table of Contents',
      'Overview',
    ]);
    expect(contentsLinks(result.definition)).toEqual(['overview-section']);
  });

  it('needs the project', () => {
    const result = buildDocument(
      reportOf(1),
      { charts: {}, grids: {}, logo: null },
      DEFAULT_REPORT_THEME,
      null,
      Math.random,
    );
    expect(result).toEqual({ error: NO_PROJECT });
  });

  it.each<
    [
      string,
      Partial<Record<'maxRows' | 'offset', number>> & { randomSample?: boolean },
      number,
      string[],
      string | null,
    ]
  >([
    [
      'a window of rows with its note',
      { offset: 100, maxRows: 100 },
      250,
      ['101', '200'],
      'Showing rows 101 to 200 out of 250 total rows',
    ],
    [
      'a sample larger than the grid prints it whole, in order',
      { randomSample: true, maxRows: 100 },
      80,
      ['1', '80'],
      null,
    ],
    [
      'a window past the end',
      { offset: 240, maxRows: 100 },
      250,
      ['241', '250'],
      'Showing rows 241 to 250 out of 250 total rows',
    ],
  ])('%s', (_name, table, total, [first, last], note) => {
    const options = reportOf(0);
    const projectTable = section<'datatable'>(options, 'datatable-project');
    projectTable.include = true;
    Object.assign(projectTable.config, table);
    const { definition } = build(options, { grids: { data_table_grid: grid(total) } });
    const [rows] = tableRows(definition);
    expect([rows![0]![0], rows![rows!.length - 1]![0]]).toEqual([first, last]);
    if (table.randomSample)
      expect(rows!.map((r) => Number(r[0]))).toEqual(Array.from({ length: total }, (_v, i) => i + 1));
    const all = pages(definition).flatMap((p) => p.texts);
    expect(all.filter((t) => t.startsWith('Showing '))).toEqual(note ? [note] : []);
  });

  it('draws distinct random rows, the same for the same seed', () => {
    const options = reportOf(0);
    const projectTable = section<'datatable'>(options, 'datatable-project');
    projectTable.include = true;
    Object.assign(projectTable.config, { randomSample: true, maxRows: 40, offset: 30 });
    const draw = (seed: number) =>
      tableRows(build(options, { grids: { data_table_grid: grid(250) } }, seed).definition)[0]!.map((r) => r[0]);
    const first = draw(11);
    expect(new Set(first).size).toBe(40);
    expect(draw(11)).toEqual(first);
    expect(draw(12)).not.toEqual(first);
    const all = pages(build(options, { grids: { data_table_grid: grid(250) } }, 11).definition).flatMap((p) => p.texts);
    expect(all).toContain('Showing 40 random sample rows out of 250 total rows');
  });

  it('caps stored font sizes at 32', () => {
    const options = reportOf(0);
    section<'titlepage'>(options, 'titlepage').config.titleFormatting.fontSize = 40;
    let size: unknown;
    walk(build(options).definition.content, (n) => n.text === 'Quarterly Plant Review' && (size = n.fontSize));
    expect(size).toBe(32);
  });

  describe('page breaks', () => {
    it('gives a landscape table after the contents one page, and returns to a landscape document after it', () => {
      const options = reportOf(1);
      options.pdfOptions.pageOrientation = 'landscape';
      section<'chart'>(options, 'chart-c1').include = false;
      const projectTable = section<'datatable'>(options, 'datatable-project');
      projectTable.include = true;
      projectTable.pageBreak = true;
      // A chart after the table: the switch-back and the table's own break make one.
      options.sections.push({ ...section<'chart'>(options, 'chart-c1'), id: 'again', include: true });
      const { definition } = build(options, { charts: shots('c1'), grids: { data_table_grid: grid(5) } });
      expect(pages(definition).map((p) => [p.orientation, p.texts[0]])).toEqual([
        ['landscape', 'Quarterly Plant Review'],
        ['landscape', 'Table of Contents'],
        ['landscape', 'Data Table'],
        ['landscape', 'Chart 1'],
      ]);
    });

    it('never opens or closes with a break, and a chart with a break before a landscape table makes one', () => {
      const options = reportOf(2);
      section<'titlepage'>(options, 'titlepage').include = false;
      section<'table-of-content'>(options, 'table-of-content').include = false;
      section<'chart'>(options, 'chart-c2').include = false;
      const table = section<'chart'>(options, 'chart-c1').config.dataTable!;
      table.include = true;
      const projectTable = section<'datatable'>(options, 'datatable-project');
      projectTable.include = true;
      const { definition } = build(options, {
        charts: shots('c1'),
        grids: { c1_table: grid(3), data_table_grid: grid(3) },
      });
      const content = definition.content as unknown as Node[];
      expect(content[0]!.pageBreak).toBeUndefined();
      expect(content[content.length - 1]!.pageBreak).toBeUndefined();
      expect(pages(definition).map((p) => [p.orientation, p.texts[0]])).toEqual([
        ['portrait', 'Chart 1'],
        ['landscape', 'ID'],
        ['landscape', 'Data Table'],
      ]);
    });
  });

  describe('contents', () => {
    it('lists only what was rendered and sets the table anchor once, on the first table rendered', () => {
      const options = withOverview(reportOf(3, 2));
      for (const id of ['datatable-t1', 'datatable-t2', 'datatable-project']) section(options, id).include = true;
      const { definition, warnings } = build(options, {
        // c2 is not among the preview's charts; c3 fails to capture.
        charts: { ...shots('c1'), c2: 'out-of-range', c3: 'error' },
        // t1's grid is missing from the app.
        grids: { t1_table: 'not-found', t2_table: grid(2), data_table_grid: grid(2) },
      });
      expect(contentsLinks(definition)).toEqual(['overview-section', 'chart-c1', 'chart-c3', 'data-table-section']);
      expect(anchors(definition)).toEqual(['overview-section', 'chart-c1', 'chart-c3', 'data-table-section']);
      const all = pages(definition).flatMap((p) => p.texts);
      expect(all).toContain('Error exporting graph');
      expect(all).not.toContain('Chart 2');
      expect(all).not.toContain('Table 1');
      expect(warnings).toHaveLength(1);
      // The anchor is on the table's own page, after its break.
      const anchored = (definition.content as unknown as Node[]).find((n) => n.id === 'data-table-section');
      expect([anchored?.text, anchored?.pageBreak, anchored?.pageOrientation]).toEqual([
        'Table 2',
        'before',
        'landscape',
      ]);
    });
  });

  it("colours the tags, the contents' links and a failed capture from the app's theme", () => {
    const theme = readReportTheme({ theme: { muted_text: '#111111', accent: '#222222', danger: '#333333' } });
    const result = buildDocument(
      reportOf(1),
      { charts: { c1: 'error' }, grids: {}, logo: null },
      theme,
      project,
      () => 0,
    );
    if ('error' in result) throw new Error(result.error);
    const colours: Record<string, unknown> = {};
    walk(result.definition.content, (n) => {
      if (n.text === 'Data Updated: May 2026' || n.text === 'Error exporting graph') colours[n.text] = n.color;
      if (n.linkToDestination === 'chart-c1') colours.link = n.color;
    });
    expect(colours).toEqual({
      'Data Updated: May 2026': '#111111',
      link: '#222222',
      'Error exporting graph': '#333333',
    });
  });

  it('fills the title page from the project, with the logo, tags and document info', () => {
    const options = reportOf(0);
    const title = section<'titlepage'>(options, 'titlepage').config;
    title.title = '';
    title.description = '';
    options.pdfOptions.info = { title: 'Q2', author: '  ', subject: '', keywords: 'plants, output' };
    options.pdfOptions.pageMargins = [10, 20, 30, 40];
    const { definition } = build(options, { logo: { svg: chartSvg('logo') } });
    const first = pages(definition)[0]!.texts;
    expect(first).toEqual(['Quarterly Plant Review', 'Output of every line', 'Data Updated: May 2026', 'Owner: Ops']);
    let logo: Node | undefined;
    walk(definition.content, (n) => typeof n.svg === 'string' && (logo = n));
    expect([logo?.width, logo?.height]).toEqual([60, 60]);
    expect(definition.info).toEqual({ title: 'Q2', keywords: 'plants, output' });
    expect(definition.pageMargins).toEqual([40, 10, 20, 30]);
    expect(definition.defaultStyle).toMatchObject({ font: 'Roboto', fontSize: 14 });
  });
});
