import { parquetWriteBuffer } from 'hyparquet-writer';
import { describe, expect, it } from 'vitest';
import { fileNameOfPath, formatBytes, formatCount, isAcceptedName, mimeTypeOf } from '../../ui/fileFormats';
import { pointerInBox } from '../../ui/useShellFileDrop';
import {
  checkDataFile,
  countCsv,
  INVALID_TYPE,
  parquetSummary,
  summarizeDataFile,
  type SliceableFile,
} from './dataFile';

describe('sizes and counts as text', () => {
  it.each([
    [0, '0 bytes'],
    [1023, '1023 bytes'],
    [1024, '1.0 KB'],
    [1_048_575, '1024.0 KB'],
    [1_048_576, '1.0 MB'],
    [209_715_200, '200.0 MB'],
  ])('%d bytes', (bytes, text) => expect(formatBytes(bytes)).toBe(text));

  it.each([
    [999, '999'],
    [1000, '1.0K'],
    [1501, '1.5K'],
    [2_500_000, '2.5M'],
    [7_100_000_000, '7.1B'],
    [3e12, '3.0T'],
  ])('count %d', (count, text) => expect(formatCount(count)).toBe(text));
});

describe('dropped paths', () => {
  it.each([
    ['/home/ada/data/sales.CSV', 'sales.CSV', 'text/csv'],
    ['C:\\Users\\ada\\photo.JPEG', 'photo.JPEG', 'image/jpeg'],
    ['/tmp/dir/', 'file', 'application/octet-stream'],
    ['table.parquet', 'table.parquet', 'application/octet-stream'],
    ['chart.webp', 'chart.webp', 'image/webp'],
  ])('%s', (path, name, mime) => {
    expect(fileNameOfPath(path)).toBe(name);
    expect(mimeTypeOf(fileNameOfPath(path))).toBe(mime);
  });

  // A zone at 100-300 x 50-150 page pixels.
  it.each([
    [{ x: 200, y: 100 }, 1, true],
    [{ x: 400, y: 200 }, 2, true],
    [{ x: 400, y: 200 }, 1, false],
    [{ x: 150, y: 60 }, 1.2, true],
    [{ x: 100, y: 50 }, 1.2, false],
  ])('pointer at %j in window pixels, zoom %d: over the zone %s', (position, zoom, over) => {
    expect(pointerInBox({ left: 100, right: 300, top: 50, bottom: 150 }, position, zoom)).toBe(over);
  });

  it('accepts by extension in any case', () => {
    expect(isAcceptedName('A.PARQUET', ['.csv', '.parquet'])).toBe(true);
    expect(isAcceptedName('notes.txt', ['.csv', '.parquet'])).toBe(false);
    expect(isAcceptedName('notes.txt', [])).toBe(true);
  });
});

describe('the data file checks', () => {
  // Only the facts are read: no file of that size is ever made.
  it.each([
    [{ name: 'a.csv', type: 'text/csv', size: 209_715_200 }, null],
    [{ name: 'a.csv', type: 'text/csv', size: 209_715_201 }, 'File size exceeds the maximum limit of 200.0 MB.'],
    [{ name: 'A.PARQUET', type: '', size: 10 }, null],
    [{ name: 'export', type: 'text/csv', size: 10 }, null],
    [
      { name: 'book.xlsx', type: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', size: 10 },
      INVALID_TYPE,
    ],
    [{ name: 'big.xlsx', type: '', size: 300_000_000 }, INVALID_TYPE],
  ])('%j', (facts, refusal) => expect(checkDataFile(facts)).toBe(refusal));
});

function streamOf(chunks: string[]): ReadableStream<Uint8Array> {
  const encoder = new TextEncoder();
  return new ReadableStream({
    start(controller) {
      for (const chunk of chunks) controller.enqueue(encoder.encode(chunk));
      controller.close();
    },
  });
}

describe('CSV counts', () => {
  const lines = ['id,name,city', ...Array.from({ length: 1499 }, (_, i) => `${i},n${i},Zürich`)];
  it.each<[string, string[], { rows: number; columns: number }]>([
    ['1,500 lines and a trailing line break', [lines.join('\n') + '\n'], { rows: 1501, columns: 3 }],
    ['the header split across chunks', ['id,na', 'me,ci', 'ty\n1,a,b'], { rows: 2, columns: 3 }],
    ['a chunk ending at the line break', ['a,b\n', '1,2\n', '3,4'], { rows: 3, columns: 2 }],
    ['no line break at all', ['a,b,c,d'], { rows: 1, columns: 4 }],
    ['an empty file', [], { rows: 1, columns: 1 }],
    ['Windows line ends', ['a,b\r\n1,2\r\n'], { rows: 3, columns: 2 }],
  ])('%s', async (_name, chunks, counts) => {
    expect(await countCsv(streamOf(chunks))).toEqual(counts);
  });

  it('shows 1.5K rows for 1,500 lines', async () => {
    const file = new File([lines.join('\n') + '\n'], 'data.csv', { type: 'text/csv' });
    const summary = await summarizeDataFile(file);
    expect(formatCount(summary.rows!)).toBe('1.5K');
  });
});

describe('Parquet footers', () => {
  const bytes = new Uint8Array(
    parquetWriteBuffer({
      columnData: [
        { name: 'serial_number', data: ['s1', 's2', 's3'], type: 'STRING' },
        { name: 'weight', data: [1.5, 2.5, 3.5], type: 'DOUBLE' },
        { name: 'defect', data: [true, false, true], type: 'BOOLEAN' },
      ],
    }),
  );

  it('reads the counts from a tiny file', async () => {
    const file = new File([bytes], 'tiny.parquet');
    expect(await summarizeDataFile(file)).toEqual({ rows: 3, columns: 3 });
  });

  it('reads only the tail of a large file', async () => {
    // 150 MiB of zeros ending in the tiny file; only asked-for ranges exist.
    const size = 150 * 1024 * 1024;
    const offset = size - bytes.length;
    const ranges: [number, number][] = [];
    const large: SliceableFile = {
      size,
      slice(start, end) {
        ranges.push([start, end]);
        return {
          arrayBuffer: async () => {
            const part = new Uint8Array(end - start);
            const from = Math.max(start, offset);
            part.set(bytes.subarray(from - offset, end - offset), from - start);
            return part.buffer;
          },
        };
      },
    };
    expect(await parquetSummary(large)).toEqual({ rows: 3, columns: 3 });
    expect(Math.min(...ranges.map(([start]) => start))).toBeGreaterThanOrEqual(size - 1024 * 1024);
  });

  it('shows unknown counts for a file that is not Parquet', async () => {
    const file = new File(['a,b\n1,2\n'], 'fake.parquet');
    expect(await summarizeDataFile(file)).toEqual({ rows: null, columns: null });
  });
});
