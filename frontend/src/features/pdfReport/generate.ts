// One generation of the report, the same for the live preview and the
// export: captures from the preview, the definition, the bytes.

import { collectCaptures, type PreviewCapturer } from './captureStep';
import { buildDocument, type ReportProject } from './documentBuilder';
import { fetchLogo, type Fetcher } from './logo';
import type { ReportOptions } from './reportModel';
import type { ReportTheme } from './reportTheme';
import { renderPdf } from './renderPdf';

export interface GenerationInputs {
  options: ReportOptions;
  capturer: PreviewCapturer;
  theme: ReportTheme;
  project: ReportProject | null;
  fetcher: Fetcher;
  random?: () => number;
  captureTimeoutMs?: number;
}

export type Generation = { bytes: Uint8Array } | { error: string };

export async function generateReport(inputs: GenerationInputs): Promise<Generation> {
  try {
    const captures = await collectCaptures(
      inputs.options,
      inputs.capturer,
      () => fetchLogo(inputs.options.logoUrl, inputs.fetcher),
      inputs.captureTimeoutMs,
    );
    const built = buildDocument(inputs.options, captures, inputs.theme, inputs.project, inputs.random ?? Math.random);
    if ('error' in built) return built;
    for (const warning of built.warnings) console.warn(warning);
    return { bytes: await renderPdf(built.definition) };
  } catch (error) {
    return { error: error instanceof Error && error.message ? error.message : String(error) };
  }
}
