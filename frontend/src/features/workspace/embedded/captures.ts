// What other features ask of the live preview: a chart as SVG, a grid's
// columns and rows. The frame is the generated app's, so its answers are
// outside input: SVG is sanitised before it is handed on, and grid values
// are plain data to be shown as text.

import DOMPurify from 'dompurify';
import type { GridColumn, GridRow } from './contract';
import type { FrameChannel } from './frameChannel';

// One mounted preview frame of a project, as other features see it.
export interface PreviewFrameHandle {
  projectId: string;
  origin: string;
  channel: Pick<FrameChannel, 'request'>;
}

export interface ChartCapture {
  index: number;
  width: number;
  height: number;
}

// `index` counts the preview's charts in document order from 0; an index
// outside them answers 'out-of-range'. A frame that fails, answers an error
// or does not answer in time rejects.
export async function captureChart(
  frame: PreviewFrameHandle,
  { index, width, height }: ChartCapture,
): Promise<{ svg: string } | 'out-of-range'> {
  if (!Number.isInteger(index) || index < 0) return 'out-of-range';
  const answer = await frame.channel.request({ type: 'capture-chart', index, width, height });
  switch (answer.type) {
    case 'chart':
      return { svg: sanitiseSvg(answer.svg) };
    case 'out-of-range':
      return 'out-of-range';
    case 'error':
      throw new Error(answer.message);
    default:
      throw new Error(`Unexpected answer ${answer.type}`);
  }
}

// `componentId` is the grid's component id in the app ("<key>_table", or
// "data_table_grid" for the project's data table).
export async function gridData(
  frame: PreviewFrameHandle,
  componentId: string,
): Promise<{ columnDefs: GridColumn[]; rowData: GridRow[] } | 'not-found'> {
  const answer = await frame.channel.request({ type: 'grid-data', componentId });
  switch (answer.type) {
    case 'grid':
      return { columnDefs: answer.columnDefs, rowData: answer.rowData };
    case 'not-found':
      return 'not-found';
    case 'error':
      throw new Error(answer.message);
    default:
      throw new Error(`Unexpected answer ${answer.type}`);
  }
}

export function sanitiseSvg(svg: string): string {
  const clean = DOMPurify.sanitize(svg, { USE_PROFILES: { svg: true, svgFilters: true } });
  if (!/^\s*<svg[\s>]/i.test(clean)) throw new Error('The preview answered no SVG image');
  return clean;
}
