import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CHANNEL, CONTRACT_VERSION, decodeFrameName, parseFromFrame, parseToFrame } from './contract';
import { openFrameChannel, type FrameChannel } from './frameChannel';
import { previewAddress } from './previewAddress';

const ORIGIN = 'http://127.0.0.1:8123';
const wrap = (message: object) => ({ channel: CHANNEL, version: CONTRACT_VERSION, ...message });

function fakeFrame() {
  const sent: { data: unknown; origin: string }[] = [];
  return { sent, window: { postMessage: (data: unknown, origin: string) => sent.push({ data, origin }) } };
}

function deliver(data: unknown, source: unknown, origin = ORIGIN) {
  const event = new MessageEvent('message', { data, origin });
  Object.defineProperty(event, 'source', { value: source });
  window.dispatchEvent(event);
}

describe('messages from the frame', () => {
  it.each([
    ['another channel', { channel: 'other', version: 1, type: 'ready' }],
    ['another version', { channel: CHANNEL, version: 2, type: 'ready' }],
    ['no type', wrap({})],
    ['an unknown type', wrap({ type: 'navigate', url: 'https://x.test' })],
    ['a pick without id', wrap({ type: 'component-picked' })],
    ['a chart without svg', wrap({ type: 'chart', id: 'a' })],
    ['a grid whose columns are no list', wrap({ type: 'grid', id: 'a', columnDefs: 'x', rowData: [] })],
    ['a text', 'ready'],
    ['a list', [wrap({ type: 'ready' })]],
  ])('drops %s', (_case, data) => {
    expect(parseFromFrame(data)).toBeNull();
  });

  it('keeps only well-formed columns and rows of a grid', () => {
    expect(
      parseFromFrame(
        wrap({
          type: 'grid',
          id: 'g',
          columnDefs: [{ field: 'a', headerName: 'A' }, { headerName: 'no field' }, { field: 'b', headerName: 3 }],
          rowData: [{ a: 1 }, 'junk', null, { b: 2 }],
        }),
      ),
    ).toEqual({
      type: 'grid',
      id: 'g',
      columnDefs: [{ field: 'a', headerName: 'A' }, { field: 'b' }],
      rowData: [{ a: 1 }, { b: 2 }],
    });
  });

  it('reads requests to the frame only with sane sizes', () => {
    expect(parseToFrame(wrap({ type: 'capture-chart', id: 'c', index: 1, width: 500, height: 400 }))).toEqual({
      type: 'capture-chart',
      id: 'c',
      index: 1,
      width: 500,
      height: 400,
    });
    expect(parseToFrame(wrap({ type: 'capture-chart', id: 'c', index: 1, width: 0, height: 400 }))).toBeNull();
    expect(parseToFrame(wrap({ type: 'capture-chart', id: 'c', index: 1.5, width: 5, height: 4 }))).toBeNull();
    expect(parseToFrame(wrap({ type: 'grid-data', id: 'g' }))).toBeNull();
  });

  it('reads the frame name, dropping what is not its own', () => {
    expect(decodeFrameName('{"component_id":"bar","color_scheme":"dusk","artifact_id":"a1","x":1}')).toEqual({
      component_id: 'bar',
      artifact_id: 'a1',
    });
    expect(decodeFrameName('')).toBeNull();
    expect(decodeFrameName('{"component_id":""}')).toBeNull();
  });
});

describe('the preview address', () => {
  it.each([
    [8123, 'app://localhost', { url: 'http://127.0.0.1:8123/', origin: ORIGIN }],
    [8123, 'http://127.0.0.1:8123', { refused: 'The preview may not be served from http://127.0.0.1:8123' }],
    [0, 'app://localhost', { refused: 'Invalid preview port 0' }],
    [70000, 'app://localhost', { refused: 'Invalid preview port 70000' }],
  ])('port %s seen from %s', (port, page, expected) => {
    expect(previewAddress(port, page)).toEqual(expected);
  });
});

describe('requests to the frame', () => {
  let frame: ReturnType<typeof fakeFrame>;
  let channel: FrameChannel;
  let ids: number;

  beforeEach(() => {
    vi.useFakeTimers();
    frame = fakeFrame();
    ids = 0;
    channel = openFrameChannel(window, () => frame.window as unknown as Window, ORIGIN, {
      newId: () => `r${++ids}`,
    });
  });
  afterEach(() => channel.close());

  it('posts a versioned request to the preview origin and takes the first answer', async () => {
    const answer = channel.request({ type: 'capture-chart', index: 0, width: 500, height: 400 });
    expect(frame.sent).toEqual([
      { data: wrap({ type: 'capture-chart', id: 'r1', index: 0, width: 500, height: 400 }), origin: ORIGIN },
    ]);
    deliver(wrap({ type: 'chart', id: 'r1', svg: '<svg>first</svg>' }), frame.window);
    deliver(wrap({ type: 'out-of-range', id: 'r1' }), frame.window);
    await expect(answer).resolves.toEqual({ type: 'chart', id: 'r1', svg: '<svg>first</svg>' });
  });

  it.each([
    ['another window', { postMessage() {} }, ORIGIN],
    ['another origin', 'frame', 'http://127.0.0.1:9999'],
    ['the page itself', 'page', ORIGIN],
  ])('ignores answers from %s, so the request times out', async (_case, source, origin) => {
    const answer = channel.request({ type: 'grid-data', componentId: 'sales_table' });
    const from = source === 'frame' ? frame.window : source === 'page' ? window : source;
    deliver(wrap({ type: 'not-found', id: 'r1' }), from, origin);
    const settled = expect(answer).rejects.toThrow('The preview did not answer within 5000 ms');
    await vi.advanceTimersByTimeAsync(5000);
    await settled;
  });

  it('ignores an answer of the wrong kind and waits for a right one', async () => {
    const answer = channel.request({ type: 'grid-data', componentId: 'sales_table' });
    deliver(wrap({ type: 'chart', id: 'r1', svg: '<svg/>' }), frame.window);
    deliver(wrap({ type: 'not-found', id: 'r1' }), frame.window);
    await expect(answer).resolves.toEqual({ type: 'not-found', id: 'r1' });
  });

  it('hands picks and readiness to listeners until closed', () => {
    const events: unknown[] = [];
    channel.onEvent((event) => events.push(event));
    deliver(wrap({ type: 'ready' }), frame.window);
    deliver(wrap({ type: 'component-picked', componentId: 'bar_chart' }), frame.window);
    channel.close();
    deliver(wrap({ type: 'component-picked', componentId: 'late' }), frame.window);
    expect(events).toEqual([{ type: 'ready' }, { type: 'component-picked', componentId: 'bar_chart' }]);
  });

  it('rejects at once when there is no frame window', async () => {
    const orphan = openFrameChannel(window, () => null, ORIGIN);
    await expect(orphan.request({ type: 'grid-data', componentId: 'x' })).rejects.toThrow('not open');
    orphan.close();
  });
});
