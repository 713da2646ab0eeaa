// What the report reads out of the components' descriptions (the
// Markdown-like documents the model writes for the layout and for each chart,
// shown in the Description tab of their detail page).

import type { Tag } from './reportModel';

export interface HeroData {
  logo: string | null;
  tags: Tag[];
}

const LOGO = /^[ \t]*-[ \t]*Logo:[ \t]{0,10}(["'])(.*?)\1/m;
const TAGS = /^[ \t]*-[ \t]*Tags:([^\n]{0,500})/m;
const TAG = /^\s*(.{1,100}?)\s*\((.{0,200})\)\s*$/;

export function parseHeroData(spec: string): HeroData {
  const logo = LOGO.exec(spec)?.[2]?.trim() || null;
  const line = TAGS.exec(spec)?.[1] ?? '';
  const tags: Tag[] = [];
  for (const part of line.split(',')) {
    const match = TAG.exec(part);
    if (!match) continue;
    tags.push({ id: `tag-${tags.length + 1}`, label: match[1]!.trim(), value: match[2]!.trim() });
  }
  return { logo, tags };
}

export interface ChartSpecData {
  description: string;
  isChart: boolean;
  hasDataTable: boolean;
}

const DESCRIPTION = /-[ \t]*Card description:[ \t]*(["'])(.*?)\1/;
const CHART_LINE = /^-?[ \t]*Chart:/m;
const CHART_ITEM = /^-[ \t]*Chart[ \t]*$/m;
const TABLE_LINE = /^-?[ \t]*(?:Data Table|Datatable):/m;
const TABLE_ITEM = /^-[ \t]*Data Table[ \t]*$/m;

export function parseChartSpec(spec: string): ChartSpecData {
  return {
    description: DESCRIPTION.exec(spec)?.[2] ?? '',
    isChart: CHART_LINE.test(spec) || CHART_ITEM.test(spec),
    hasDataTable: TABLE_LINE.test(spec) || TABLE_ITEM.test(spec),
  };
}
