import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { collectCaptures, type PreviewCapturer } from './captureStep';
import { defaultFileName, exportReport, type ExportShell } from './exportFile';
import { FALLBACK_LOGO, fetchLogo } from './logo';
import { chartSvg, grid, reportOf } from './testReport';

describe('collectCaptures', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('asks for each included chart by index and each included grid once, and maps failures', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const options = reportOf(4, 1);
    for (const s of options.sections) {
      if (s.type === 'chart' && s.config.id === 'c1') s.config.dataTable!.include = true;
      if (s.type === 'chart' && s.config.id === 'c4') s.include = false;
      if (s.id === 'datatable-t1' || s.id === 'datatable-project') s.include = true;
    }
    const asked: unknown[] = [];
    const capturer: PreviewCapturer = {
      captureChart: (request) => {
        asked.push(request);
        if (request.index === 0) return Promise.resolve({ svg: chartSvg('one') });
        if (request.index === 1) return Promise.reject(new Error('Plot failed'));
        return new Promise(() => {}); // never answers
      },
      gridData: (id) => {
        asked.push(id);
        if (id === 'c1_table') return Promise.resolve(grid(2));
        return id === 't1_table' ? Promise.resolve('not-found') : Promise.reject(new Error('gone'));
      },
    };
    const done = collectCaptures(options, capturer, () => Promise.resolve(null));
    await vi.advanceTimersByTimeAsync(5000);
    const captures = await done;
    expect(asked).toEqual([
      { index: 0, width: 500, height: 400 },
      { index: 1, width: 500, height: 400 },
      { index: 2, width: 500, height: 400 },
      'c1_table',
      't1_table',
      'data_table_grid',
    ]);
    expect(captures.charts).toEqual({ c1: { svg: chartSvg('one') }, c2: 'error', c3: 'error' });
    expect(captures.grids).toEqual({ c1_table: grid(2), t1_table: 'not-found', data_table_grid: 'not-found' });
    expect(warn).toHaveBeenCalledWith('Chart capture failed:', new Error('Plot failed'));
  });

  it('takes the logo only for an included title page with the logo on', async () => {
    const options = reportOf(0);
    const logo = vi.fn(() => Promise.resolve({ svg: '<svg/>' }));
    const none: PreviewCapturer = { captureChart: vi.fn(), gridData: vi.fn() };
    expect((await collectCaptures(options, none, logo)).logo).toEqual({ svg: '<svg/>' });
    const title = options.sections[0]!;
    if (title.type === 'titlepage') title.config.includeLogo = false;
    expect((await collectCaptures(options, none, logo)).logo).toBeNull();
    expect(logo).toHaveBeenCalledTimes(1);
  });
});

describe('fetchLogo', () => {
  const svg = '<?xml version="1.0"?>\n<svg xmlns="http://www.w3.org/2000/svg"><rect/></svg>';
  const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 1, 2, 3]);
  const gif = new TextEncoder().encode('GIF89a....');
  const answer = (body: BodyInit | null, status = 200) => Promise.resolve(new Response(body, { status }));

  it.each<[string, string | null, Record<string, () => Promise<Response>>, unknown, string[]]>([
    [
      'an SVG address',
      'https://cdn.test/logo.svg',
      { 'https://cdn.test/logo.svg': () => answer(svg) },
      { svg },
      ['https://cdn.test/logo.svg'],
    ],
    [
      'a PNG as a data URL',
      'http://cdn.test/logo.png',
      { 'http://cdn.test/logo.png': () => answer(png) },
      {
        image: 'data:image/png;base64,iVBORwECAw==',
      },
      ['http://cdn.test/logo.png'],
    ],
    ['no address, no logo', null, {}, null, []],
    ['a local path is not fetched', 'file:///etc/passwd', {}, { svg }, [FALLBACK_LOGO]],
    [
      'a refused fetch',
      'https://blocked.test/l.svg',
      { 'https://blocked.test/l.svg': () => Promise.reject(new TypeError('Failed to fetch')) },
      { svg },
      ['https://blocked.test/l.svg', FALLBACK_LOGO],
    ],
    [
      'an error status',
      'https://cdn.test/x.svg',
      { 'https://cdn.test/x.svg': () => answer('nope', 404) },
      { svg },
      ['https://cdn.test/x.svg', FALLBACK_LOGO],
    ],
    [
      'an image the generator cannot embed',
      'https://cdn.test/x.gif',
      { 'https://cdn.test/x.gif': () => answer(gif) },
      { svg },
      ['https://cdn.test/x.gif', FALLBACK_LOGO],
    ],
  ])('%s', async (_name, url, answers, expected, fetched) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const calls: string[] = [];
    const fetcher = (u: string) => {
      calls.push(u);
      if (u === FALLBACK_LOGO) return answer(svg);
      return answers[u]?.() ?? Promise.reject(new Error(`unexpected ${u}`));
    };
    expect(await fetchLogo(url, fetcher)).toEqual(expected);
    expect(calls).toEqual(fetched);
  });
});

describe('exportReport', () => {
  function shell(path: string | null, write: () => Promise<void> = () => Promise.resolve()) {
    const calls: unknown[][] = [];
    const fake: ExportShell = {
      homeDir: () => Promise.resolve('/home/ada'),
      joinPath: (...parts) => Promise.resolve(parts.join('/')),
      saveDialog: (options) => {
        calls.push(['saveDialog', options]);
        return Promise.resolve(path);
      },
      writeFile: (p, bytes) => {
        calls.push(['writeFile', p, bytes.length]);
        return write();
      },
    };
    return { fake, calls };
  }
  const bytes = () => Promise.resolve({ bytes: new Uint8Array([1, 2, 3]) });

  it.each<[string | null | undefined, string]>([
    ['Plant Review: Q2/2026', 'Plant_Review__Q2_2026.pdf'],
    ['', 'Document.pdf'],
    [null, 'Document.pdf'],
    ['ok_name-1', 'ok_name-1.pdf'],
  ])('names %j %s', (name, file) => expect(defaultFileName(name)).toBe(file));

  it('offers the home directory, writes the bytes and reports the path', async () => {
    const { fake, calls } = shell('/home/ada/out.pdf');
    expect(await exportReport(fake, 'Plant', bytes)).toEqual({ kind: 'written', path: '/home/ada/out.pdf' });
    expect(calls).toEqual([
      ['saveDialog', { defaultPath: '/home/ada/Plant.pdf', filters: [{ name: 'PDF Document', extensions: ['pdf'] }] }],
      ['writeFile', '/home/ada/out.pdf', 3],
    ]);
  });

  it('writes and generates nothing when the dialog is cancelled', async () => {
    const { fake, calls } = shell(null);
    const generate = vi.fn(bytes);
    expect(await exportReport(fake, 'Plant', generate)).toEqual({ kind: 'cancelled' });
    expect(generate).not.toHaveBeenCalled();
    expect(calls.map((c) => c[0])).toEqual(['saveDialog']);
  });

  it.each<[string, () => Promise<{ bytes: Uint8Array } | { error: string }>, () => Promise<void>, string]>([
    ['a refused write', bytes, () => Promise.reject(new Error('forbidden path')), 'forbidden path'],
    [
      'a failed generation',
      () => Promise.resolve({ error: 'No content configured for PDF export' }),
      () => Promise.resolve(),
      'No content configured for PDF export',
    ],
  ])('reports %s with its reason', async (_name, generate, write, reason) => {
    const { fake } = shell('/tmp/x.pdf', write);
    expect(await exportReport(fake, 'Plant', generate)).toEqual({ kind: 'failed', reason });
  });
});
