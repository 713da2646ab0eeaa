// What a report generation asks of the live preview, once per generation
// and before the document is built: each included chart as SVG and the
// grid of each included data table.

import type { ChartShot, Grid, LogoImage, ReportCaptures } from './documentBuilder';
import { gridIdOf, type DataTableConfig, type ReportOptions } from './reportModel';

// The preview frame as the report uses it (bound to one frame).
export interface PreviewCapturer {
  captureChart(request: { index: number; width: number; height: number }): Promise<{ svg: string } | 'out-of-range'>;
  gridData(componentId: string): Promise<Grid | 'not-found'>;
}

export const CAPTURE_TIMEOUT_MS = 5000;

const TIMED_OUT = Symbol('timed out');

function within<T>(work: Promise<T>, ms: number): Promise<T | typeof TIMED_OUT> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<typeof TIMED_OUT>((done) => {
    timer = setTimeout(() => done(TIMED_OUT), ms);
  });
  return Promise.race([work, limit]).finally(() => clearTimeout(timer));
}

async function chartShot(
  capturer: PreviewCapturer,
  request: { index: number; width: number; height: number },
  timeoutMs: number,
): Promise<ChartShot> {
  if (!Number.isInteger(request.index) || request.index < 0) return 'out-of-range';
  try {
    const answer = await within(capturer.captureChart(request), timeoutMs);
    if (answer === TIMED_OUT) return 'error';
    return answer;
  } catch (error) {
    console.warn('Chart capture failed:', error);
    return 'error';
  }
}

async function gridOf(capturer: PreviewCapturer, id: string, timeoutMs: number): Promise<Grid | 'not-found'> {
  try {
    const answer = await within(capturer.gridData(id), timeoutMs);
    return answer === TIMED_OUT ? 'not-found' : answer;
  } catch (error) {
    console.warn(`Grid data for ${id} failed:`, error);
    return 'not-found';
  }
}

// One request at a time: the frame's page does the work on its own thread.
export async function collectCaptures(
  options: ReportOptions,
  capturer: PreviewCapturer,
  logo: () => Promise<LogoImage | null>,
  timeoutMs = CAPTURE_TIMEOUT_MS,
): Promise<ReportCaptures> {
  const captures: ReportCaptures = { charts: {}, grids: {}, logo: null };
  const tables: DataTableConfig[] = [];
  for (const section of options.sections) {
    if (!section.include) continue;
    if (section.type === 'titlepage' && section.config.includeLogo) captures.logo = await logo();
    if (section.type === 'chart') {
      const { config } = section;
      captures.charts[config.id] = await chartShot(
        capturer,
        { index: config.velmoraIndex, width: config.width, height: config.height },
        timeoutMs,
      );
      if (config.dataTable?.include && captures.charts[config.id] !== 'out-of-range') tables.push(config.dataTable);
    }
    if (section.type === 'datatable') tables.push(section.config);
  }
  for (const table of tables) {
    const id = gridIdOf(table);
    if (!(id in captures.grids)) captures.grids[id] = await gridOf(capturer, id, timeoutMs);
  }
  return captures;
}
