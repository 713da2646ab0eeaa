// The report's starting options, made from the project, its theme, the
// layout's description and each chart component's description.

import {
  formatting,
  type DataTableConfig,
  type PdfOptions,
  type ReportOptions,
  type ReportSection,
  type Tag,
} from './reportModel';
import type { ReportTheme } from './reportTheme';
import { parseChartSpec, parseHeroData } from './descriptionText';

export interface ReportComponent {
  key: string;
  name: string;
  // Null when the description could not be read: such a component gets
  // no section.
  spec: string | null;
}

export interface ReportSource {
  projectName: string | null | undefined;
  projectDescription: string | null | undefined;
  theme: ReportTheme;
  // The layout component's description, null when unreadable.
  layoutSpec: string | null;
  components: ReportComponent[];
}

export const DEFAULT_PDF_OPTIONS: PdfOptions = {
  pageSize: 'LETTER',
  pageOrientation: 'portrait',
  pageMargins: [40, 40, 40, 40],
  info: { title: '', author: '', subject: '', keywords: '' },
};

const TABLE_TITLE_COLOUR = '#14175A';
const CHART_DESCRIPTION_COLOUR = '#6e6e80';

function dataTable(title: string, titleSize: number, componentKey?: string): DataTableConfig {
  return {
    include: false,
    maxRows: 100,
    offset: 0,
    randomSample: false,
    columns: [],
    title,
    titleFormatting: formatting('left', titleSize, TABLE_TITLE_COLOUR, true),
    orientation: 'landscape',
    ...(componentKey ? { componentKey } : {}),
  };
}

export function buildReportOptions(source: ReportSource): ReportOptions {
  const hero = source.layoutSpec ? parseHeroData(source.layoutSpec) : { logo: null, tags: [] as Tag[] };
  const { theme } = source;
  const sections: ReportSection[] = [
    {
      id: 'titlepage',
      type: 'titlepage',
      include: true,
      pageBreak: true,
      movable: false,
      config: {
        includeLogo: true,
        includeBackground: true,
        backgroundColor: theme.heroBackground,
        title: source.projectName || 'Document',
        titleFormatting: formatting('left', 24, theme.heroTitle, true),
        description: source.projectDescription ?? '',
        descriptionFormatting: formatting('left', 14, theme.heroSubtitle),
        tags: hero.tags,
      },
    },
    {
      id: 'table-of-content',
      type: 'table-of-content',
      include: true,
      pageBreak: false,
      movable: false,
      config: { label: 'Table of Contents', content: '' },
    },
    {
      id: 'overview',
      type: 'overview',
      include: true,
      pageBreak: true,
      movable: false,
      config: { paragraphs: [] },
    },
  ];
  let charts = 0;
  for (const component of source.components) {
    if (component.spec === null) continue;
    const spec = parseChartSpec(component.spec);
    if (spec.isChart) {
      sections.push({
        id: `chart-${component.key}`,
        type: 'chart',
        include: true,
        pageBreak: true,
        movable: true,
        config: {
          id: component.key,
          name: component.name,
          width: 500,
          height: 400,
          description: spec.description,
          descriptionFormatting: formatting('left', 12, CHART_DESCRIPTION_COLOUR),
          includeDescription: spec.description !== '',
          velmoraIndex: charts,
          ...(spec.hasDataTable ? { dataTable: dataTable('', 14, component.key) } : {}),
        },
      });
      charts += 1;
    } else {
      sections.push({
        id: `datatable-${component.key}`,
        type: 'datatable',
        include: false,
        pageBreak: false,
        movable: true,
        config: dataTable(component.name, 16, component.key),
      });
    }
  }
  sections.push({
    id: 'datatable-project',
    type: 'datatable',
    include: false,
    pageBreak: false,
    movable: true,
    config: dataTable('Data Table', 16),
  });
  return { sections, pdfOptions: structuredClone(DEFAULT_PDF_OPTIONS), logoUrl: hero.logo };
}
