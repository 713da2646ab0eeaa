// The report as the user edits it: an ordered list of sections, each with
// its own settings, and the page settings. The document builder turns this
// into a PDF definition; nothing here knows about the generator.

export type Alignment = 'left' | 'center' | 'right' | 'justify';

export interface TextFormatting {
  alignment: Alignment;
  fontSize: number;
  bold: boolean;
  italic: boolean;
  color: string;
}

export const MIN_FONT_SIZE = 8;
export const MAX_FONT_SIZE = 32;

// What an editor stores for a typed size.
export function clampFontSize(size: number): number {
  if (!Number.isFinite(size)) return MIN_FONT_SIZE;
  return Math.min(MAX_FONT_SIZE, Math.max(MIN_FONT_SIZE, Math.round(size)));
}

// What the document uses: stored options may hold sizes no editor made.
export function renderedFontSize(size: number, fallback = 12): number {
  if (!Number.isFinite(size) || size <= 0) return fallback;
  return Math.min(MAX_FONT_SIZE, size);
}

export function formatting(
  alignment: Alignment,
  fontSize: number,
  color: string,
  bold = false,
  italic = false,
): TextFormatting {
  return { alignment, fontSize, bold, italic, color };
}

export interface Tag {
  id: string;
  label: string;
  value: string;
}

export interface TitlePageConfig {
  includeLogo: boolean;
  includeBackground: boolean;
  backgroundColor: string;
  title: string;
  titleFormatting: TextFormatting;
  description: string;
  descriptionFormatting: TextFormatting;
  tags: Tag[];
}

export interface TableOfContentsConfig {
  label: string;
  // Kept with the options; the contents list is made from what was rendered.
  content: string;
}

export interface OverviewParagraph {
  id: string;
  content: string;
  formatting: TextFormatting;
}

export interface OverviewConfig {
  paragraphs: OverviewParagraph[];
}

export type Orientation = 'portrait' | 'landscape';

export interface DataTableConfig {
  include: boolean;
  maxRows: number;
  offset: number;
  randomSample: boolean;
  // Field names; empty means every column of the grid.
  columns: string[];
  title: string;
  titleFormatting: TextFormatting;
  orientation: Orientation;
  // The chart component whose grid this is; absent for the project's table.
  componentKey?: string;
}

export interface ChartConfig {
  // The component key.
  id: string;
  name: string;
  width: number;
  height: number;
  description: string;
  descriptionFormatting: TextFormatting;
  includeDescription: boolean;
  // Position among the charts the preview renders, in document order.
  velmoraIndex: number;
  dataTable?: DataTableConfig;
}

interface SectionBase {
  id: string;
  include: boolean;
  // A page break after the section.
  pageBreak: boolean;
  movable: boolean;
}

export type ReportSection =
  | (SectionBase & { type: 'titlepage'; config: TitlePageConfig })
  | (SectionBase & { type: 'table-of-content'; config: TableOfContentsConfig })
  | (SectionBase & { type: 'overview'; config: OverviewConfig })
  | (SectionBase & { type: 'chart'; config: ChartConfig })
  | (SectionBase & { type: 'datatable'; config: DataTableConfig });

export type SectionType = ReportSection['type'];

export const PAGE_SIZES = ['LETTER', 'LEGAL', 'A4', 'A3', 'TABLOID'] as const;
export type PageSize = (typeof PAGE_SIZES)[number];

// Width and height in points, portrait.
export const PAGE_DIMENSIONS: Record<PageSize, [number, number]> = {
  LETTER: [612, 792],
  LEGAL: [612, 1008],
  A4: [595.28, 841.89],
  A3: [841.89, 1190.55],
  TABLOID: [792, 1224],
};

export interface DocumentInfo {
  title: string;
  author: string;
  subject: string;
  keywords: string;
}

export interface PdfOptions {
  pageSize: PageSize;
  pageOrientation: Orientation;
  // [top, right, bottom, left] in points.
  pageMargins: [number, number, number, number];
  info: DocumentInfo;
}

export interface ReportOptions {
  sections: ReportSection[];
  pdfOptions: PdfOptions;
  // From the layout's description; fetched for the title page.
  logoUrl: string | null;
}

// The grid id a data table reads in the preview.
export const PROJECT_TABLE_GRID = 'data_table_grid';
export function gridIdOf(table: DataTableConfig): string {
  return table.componentKey ? `${table.componentKey}_table` : PROJECT_TABLE_GRID;
}
