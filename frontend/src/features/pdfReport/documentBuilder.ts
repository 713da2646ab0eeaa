// Turns the report options and what was captured from the live preview
// into the PDF generator's document definition. Pure: the same options,
// captures and random source give the same definition.

import type { Content, TDocumentDefinitions } from 'pdfmake/interfaces';
import {
  gridIdOf,
  PAGE_DIMENSIONS,
  renderedFontSize,
  type ChartConfig,
  type DataTableConfig,
  type Orientation,
  type OverviewConfig,
  type PdfOptions,
  type ReportOptions,
  type TableOfContentsConfig,
  type TextFormatting,
  type TitlePageConfig,
} from './reportModel';
import type { ReportTheme } from './reportTheme';

export interface GridColumn {
  field: string;
  headerName?: string;
}

export interface Grid {
  columnDefs: GridColumn[];
  rowData: Record<string, unknown>[];
}

// A chart's capture: its SVG, an index the preview does not have, or a
// failure (an error answer or none in time).
export type ChartShot = { svg: string } | 'out-of-range' | 'error';

export type LogoImage = { svg: string } | { image: string };

export interface ReportCaptures {
  // By chart component key.
  charts: Record<string, ChartShot>;
  // By grid id ("<key>_table", "data_table_grid").
  grids: Record<string, Grid | 'not-found'>;
  logo: LogoImage | null;
}

export interface ReportProject {
  name: string | null | undefined;
  description: string | null | undefined;
}

export type BuildResult = { definition: TDocumentDefinitions; warnings: string[] } | { error: string };

export const NO_CONTENT = 'No content configured for PDF export';
export const NO_PROJECT = 'Project data not available';
export const CHART_ERROR_TEXT = 'Error exporting graph';
export const TABLE_ANCHOR = 'data-table-section';
export const OVERVIEW_ANCHOR = 'overview-section';

type Node = Record<string, unknown>;
type Item = { node: Node } | { pageBreak: Orientation };

// The document's flow: content and page breaks, the breaks kept apart so
// that two in a row become one and none opens or closes the document.
class Flow {
  readonly items: Item[] = [];
  add(node: Node): void {
    this.items.push({ node });
  }
  pageBreak(orientation: Orientation): void {
    this.items.push({ pageBreak: orientation });
  }
  // The nodes, each break carried by the node after it; also the first
  // page's orientation, which a break before any content would have set.
  finish(documentOrientation: Orientation): { content: Node[]; firstOrientation: Orientation } {
    const content: Node[] = [];
    let pending: Orientation | null = null;
    let firstOrientation = documentOrientation;
    for (const item of this.items) {
      if ('pageBreak' in item) {
        pending = item.pageBreak;
        continue;
      }
      if (pending !== null) {
        if (content.length === 0) firstOrientation = pending;
        else {
          item.node.pageBreak = 'before';
          item.node.pageOrientation = pending;
        }
        pending = null;
      }
      content.push(item.node);
    }
    return { content, firstOrientation };
  }
}

function text(value: string, format: TextFormatting): Node {
  return {
    text: value,
    alignment: format.alignment,
    fontSize: renderedFontSize(format.fontSize),
    bold: format.bold,
    italics: format.italic,
    color: format.color,
  };
}

function cellText(value: unknown): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'object') {
    try {
      return JSON.stringify(value);
    } catch {
      return String(value);
    }
  }
  return String(value);
}

export interface RowSelection {
  rows: Record<string, unknown>[];
  note: string | null;
}

// The rows a table prints and the note that says what was left out.
export function selectRows(
  all: readonly Record<string, unknown>[],
  table: Pick<DataTableConfig, 'maxRows' | 'offset' | 'randomSample'>,
  random: () => number,
): RowSelection {
  const total = all.length;
  const wanted = Math.max(0, Math.floor(table.maxRows) || 0);
  if (table.randomSample && wanted < total) {
    // A partial shuffle: each draw takes one of the rows not yet drawn.
    const order = all.map((_row, index) => index);
    const rows: Record<string, unknown>[] = [];
    for (let draw = 0; draw < wanted; draw += 1) {
      const pick = draw + Math.min(total - draw - 1, Math.floor(random() * (total - draw)));
      [order[draw], order[pick]] = [order[pick]!, order[draw]!];
      rows.push(all[order[draw]!]!);
    }
    return { rows, note: `Showing ${rows.length} random sample rows out of ${total} total rows` };
  }
  const offset = table.randomSample ? 0 : Math.max(0, Math.floor(table.offset) || 0);
  const rows = all.slice(offset, offset + wanted);
  if (rows.length === total) return { rows, note: null };
  const first = rows.length > 0 ? offset + 1 : 0;
  const last = rows.length > 0 ? offset + rows.length : 0;
  return { rows, note: `Showing rows ${first} to ${last} out of ${total} total rows` };
}

interface Context {
  flow: Flow;
  theme: ReportTheme;
  captures: ReportCaptures;
  project: ReportProject;
  random: () => number;
  orientation: Orientation;
  contentWidth: number;
  // Anchors rendered, in document order, for the contents list.
  anchors: { id: string; label: string }[];
  warnings: string[];
  tableAnchorSet: boolean;
}

function contentWidth(options: PdfOptions, orientation: Orientation): number {
  const [width, height] = PAGE_DIMENSIONS[options.pageSize] ?? PAGE_DIMENSIONS.LETTER;
  const pageWidth = orientation === 'landscape' ? Math.max(width, height) : Math.min(width, height);
  const [, right, , left] = options.pageMargins;
  return Math.max(1, pageWidth - left - right);
}

function titlePage(ctx: Context, config: TitlePageConfig): void {
  const { theme } = ctx;
  const title = text(config.title || ctx.project.name || '', config.titleFormatting);
  const logo = config.includeLogo ? ctx.captures.logo : null;
  const stack: Node[] = [];
  if (logo) {
    const image = 'svg' in logo ? { svg: logo.svg } : { image: logo.image };
    stack.push({
      columns: [
        { ...image, width: 60, height: 60, margin: [-8, -8, 0, 0] },
        { ...title, width: '*' },
      ],
      columnGap: 12,
    });
  } else stack.push(title);
  const description = config.description || ctx.project.description || '';
  if (description) stack.push({ ...text(description, config.descriptionFormatting), margin: [0, 16, 0, 0] });
  const padding = () => theme.heroPadding;
  ctx.flow.add({
    table: {
      widths: ['*'],
      body: [[{ stack, ...(config.includeBackground ? { fillColor: config.backgroundColor } : {}) }]],
    },
    layout: {
      defaultBorder: false,
      paddingLeft: padding,
      paddingRight: padding,
      paddingTop: padding,
      paddingBottom: padding,
    },
    margin: [0, 0, 0, 20],
  });
  config.tags.forEach((tag, index) => {
    ctx.flow.add({
      text: `${tag.label}: ${tag.value}`,
      alignment: 'center',
      fontSize: 12,
      color: theme.mutedText,
      margin: [0, index === 0 ? 80 : 60, 0, 0],
    });
  });
}

// The contents list is filled in once every section has been laid out, so
// that it names only what the document holds.
function tableOfContents(ctx: Context, config: TableOfContentsConfig): Node {
  const list: Node = { ul: [], fontSize: 12, margin: [0, 0, 0, 24] };
  ctx.flow.add({ text: config.label || 'Table of Contents', fontSize: 18, bold: true, margin: [0, 0, 0, 12] });
  ctx.flow.add(list);
  ctx.flow.pageBreak(ctx.orientation);
  return list;
}

function overview(ctx: Context, config: OverviewConfig): boolean {
  if (config.paragraphs.length === 0) return false;
  ctx.flow.add({ text: 'Overview', fontSize: 18, bold: true, id: OVERVIEW_ANCHOR, margin: [0, 0, 0, 12] });
  ctx.anchors.push({ id: OVERVIEW_ANCHOR, label: 'Overview' });
  for (const paragraph of config.paragraphs) {
    ctx.flow.add({ ...text(paragraph.content, paragraph.formatting), margin: [0, 0, 0, 12] });
  }
  return true;
}

// A data table, when its grid was found with columns; `anchor` goes on its
// first node, after any page break, so that a link lands on the table.
function dataTable(ctx: Context, config: DataTableConfig, grid: Grid | 'not-found' | undefined, anchor?: string) {
  if (!grid || grid === 'not-found' || grid.columnDefs.length === 0) return false;
  const known = new Map(grid.columnDefs.map((column) => [column.field, column]));
  const columns =
    config.columns.length > 0
      ? config.columns.flatMap((field) => (known.has(field) ? [known.get(field)!] : []))
      : grid.columnDefs;
  if (columns.length === 0) return false;
  const { rows, note } = selectRows(grid.rowData, config, ctx.random);
  const landscape = config.orientation === 'landscape';
  if (landscape) ctx.flow.pageBreak('landscape');
  const nodes: Node[] = [];
  if (config.title) nodes.push({ ...text(config.title, config.titleFormatting), margin: [0, 12, 0, 8] });
  const { theme } = ctx;
  const border = () => 0.5;
  const borderColour = () => theme.borderGrey;
  nodes.push({
    table: {
      headerRows: 1,
      widths: columns.map(() => 'auto'),
      body: [
        columns.map((column) => ({
          text: column.headerName || column.field,
          bold: true,
          fillColor: theme.lightGrey,
        })),
        ...rows.map((row) => columns.map((column) => ({ text: cellText(row[column.field]) }))),
      ],
    },
    layout: { hLineWidth: border, vLineWidth: border, hLineColor: borderColour, vLineColor: borderColour },
    margin: [0, 0, 0, 12],
  });
  if (note) nodes.push({ text: note, fontSize: 9, color: theme.mutedText });
  if (anchor) nodes[0]!.id = anchor;
  for (const node of nodes) ctx.flow.add(node);
  if (landscape) ctx.flow.pageBreak(ctx.orientation);
  return true;
}

function chart(ctx: Context, config: ChartConfig): boolean {
  const shot = ctx.captures.charts[config.id] ?? 'error';
  if (shot === 'out-of-range') {
    ctx.warnings.push(`Chart "${config.name}" (index ${config.velmoraIndex}) is not rendered in the preview; skipped`);
    return false;
  }
  const { theme } = ctx;
  const anchor = `chart-${config.id}`;
  const stack: Node[] = [
    {
      text: config.name,
      color: theme.cardTitleColor,
      fontSize: renderedFontSize(theme.cardTitleSize),
      bold: true,
      id: anchor,
      margin: [0, 0, 0, 8],
    },
  ];
  if (config.includeDescription && config.description) {
    stack.push({ ...text(config.description, config.descriptionFormatting), margin: [0, 0, 0, 12] });
  }
  if (shot === 'error') stack.push({ text: CHART_ERROR_TEXT, color: theme.danger });
  else {
    const scale = Math.min(1, ctx.contentWidth / Math.max(1, config.width));
    stack.push({ svg: shot.svg, width: config.width * scale, height: config.height * scale });
  }
  ctx.flow.add({ stack, margin: [0, 10, 0, 20] });
  ctx.anchors.push({ id: anchor, label: config.name });
  const table = config.dataTable;
  if (table?.include) dataTable(ctx, table, ctx.captures.grids[gridIdOf(table)]);
  return true;
}

function documentInfo(options: PdfOptions): Record<string, string> {
  const info: Record<string, string> = {};
  for (const key of ['title', 'author', 'subject', 'keywords'] as const) {
    const value = options.info[key]?.trim();
    if (value) info[key] = value;
  }
  return info;
}

export function buildDocument(
  options: ReportOptions,
  captures: ReportCaptures,
  theme: ReportTheme,
  project: ReportProject | null | undefined,
  random: () => number,
): BuildResult {
  const included = options.sections.filter((section) => section.include);
  if (included.length === 0) return { error: NO_CONTENT };
  if (!project) return { error: NO_PROJECT };
  const { pdfOptions } = options;
  const orientation = pdfOptions.pageOrientation;
  const ctx: Context = {
    flow: new Flow(),
    theme,
    captures,
    project,
    random,
    orientation,
    contentWidth: contentWidth(pdfOptions, orientation),
    anchors: [],
    warnings: [],
    tableAnchorSet: false,
  };
  let contents: Node | null = null;
  for (const section of included) {
    let produced = false;
    switch (section.type) {
      case 'titlepage':
        titlePage(ctx, section.config);
        produced = true;
        break;
      case 'table-of-content':
        contents = tableOfContents(ctx, section.config);
        break;
      case 'overview':
        produced = overview(ctx, section.config);
        break;
      case 'chart':
        produced = chart(ctx, section.config);
        break;
      case 'datatable': {
        const anchor = ctx.tableAnchorSet ? undefined : TABLE_ANCHOR;
        produced = dataTable(ctx, section.config, captures.grids[gridIdOf(section.config)], anchor);
        if (produced && anchor) {
          ctx.tableAnchorSet = true;
          ctx.anchors.push({ id: TABLE_ANCHOR, label: 'Data Table' });
        }
        break;
      }
    }
    if (produced && section.pageBreak) ctx.flow.pageBreak(orientation);
  }
  if (contents) {
    contents.ul = ctx.anchors.map((anchor) => ({
      text: anchor.label,
      linkToDestination: anchor.id,
      color: theme.accent,
      decoration: 'underline',
    }));
  }
  const { content, firstOrientation } = ctx.flow.finish(orientation);
  const [top, right, bottom, left] = pdfOptions.pageMargins;
  const definition: TDocumentDefinitions = {
    pageSize: pdfOptions.pageSize,
    pageOrientation: firstOrientation,
    pageMargins: [left, top, right, bottom],
    info: documentInfo(pdfOptions),
    defaultStyle: { font: 'Roboto', fontSize: Math.min(theme.fontSize, 14), color: theme.bodyText },
    content: content as unknown as Content[],
  };
  return { definition, warnings: ctx.warnings };
}
