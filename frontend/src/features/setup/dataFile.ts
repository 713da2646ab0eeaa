// The data file of a new project: whether it is taken, and its row and
// column counts. A CSV is counted while it streams past, so a file near the
// size limit never becomes one string; a Parquet file is read from its
// footer only.

import { parquetMetadataAsync } from 'hyparquet';
import { formatBytes, MAX_UPLOAD_BYTES } from '../../ui/fileFormats';

export const INVALID_TYPE = 'Invalid file type. Please upload a CSV or Parquet file.';
export const READ_FAILED = 'Failed to read file. Please check the file format.';
export const tooLarge = (limit = MAX_UPLOAD_BYTES) => `File size exceeds the maximum limit of ${formatBytes(limit)}.`;

export interface FileFacts {
  name: string;
  type: string;
  size: number;
}

export interface FileSummary {
  rows: number | null;
  columns: number | null;
}

const isParquetName = (name: string) => name.toLowerCase().endsWith('.parquet');
const isCsvName = (name: string) => name.toLowerCase().endsWith('.csv');

// The refusal text, or null when the file is taken.
export function checkDataFile(file: FileFacts, limit = MAX_UPLOAD_BYTES): string | null {
  if (file.type !== 'text/csv' && !isCsvName(file.name) && !isParquetName(file.name)) return INVALID_TYPE;
  if (file.size > limit) return tooLarge(limit);
  return null;
}

const NEWLINE = 0x0a;
const COMMA = 0x2c;

// Pieces when split at "\n" (a trailing empty piece included), and pieces
// of the first line split at ",". Both bytes are ASCII, so counting bytes
// of UTF-8 text gives the counts of its characters.
export async function countCsv(stream: ReadableStream<Uint8Array>): Promise<{ rows: number; columns: number }> {
  const reader = stream.getReader();
  let newlines = 0;
  let commas = 0;
  let inFirstLine = true;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    let from = 0;
    if (inFirstLine) {
      const end = value.indexOf(NEWLINE);
      const stop = end < 0 ? value.length : end;
      for (let i = 0; i < stop; i++) if (value[i] === COMMA) commas++;
      if (end < 0) continue;
      inFirstLine = false;
      newlines++;
      from = end + 1;
    }
    for (let at = value.indexOf(NEWLINE, from); at >= 0; at = value.indexOf(NEWLINE, at + 1)) newlines++;
  }
  return { rows: newlines + 1, columns: commas + 1 };
}

export interface SliceableFile {
  size: number;
  slice(start: number, end: number): { arrayBuffer(): Promise<ArrayBuffer> };
}

// Counts from the Parquet footer; both null when it cannot be read.
export async function parquetSummary(file: SliceableFile): Promise<FileSummary> {
  try {
    const metadata = await parquetMetadataAsync({
      byteLength: file.size,
      slice: (start, end = file.size) => file.slice(start, end).arrayBuffer(),
    });
    return { rows: Number(metadata.num_rows), columns: metadata.schema[0]?.num_children ?? 0 };
  } catch (error) {
    console.warn('Failed to read the Parquet footer:', error);
    return { rows: null, columns: null };
  }
}

// The summary of a file that passed the checks; rejects when a CSV cannot
// be read.
export async function summarizeDataFile(file: File): Promise<FileSummary> {
  if (isParquetName(file.name)) return parquetSummary(file);
  return countCsv(file.stream());
}
