// The Preview Logs dialog over a log of 100,000 lines, answered from memory:
// the time from opening to the first painted lines, then, for each keystroke
// of a search word, the time to the next paint once the viewer has searched
// (it searches from the third character on).

import { Theme } from '@radix-ui/themes';
import { createRoot } from 'react-dom/client';
import { Provider } from 'react-redux';
import { signedInStore } from '../../test/renderPage';
import PreviewLogsDialog from '../../src/features/workspace/PreviewLogsDialog';

const LINES = __LOG_LINES__;
declare const __LOG_LINES__: number;
const WORD = 'timeout';
// One line in 200 tells of a timeout, as a busy app's log might.
const line = (i: number) => {
  const time = new Date(Date.UTC(2025, 2, 1, 9) + i * 37).toISOString().replace('T', ' ').slice(0, 23);
  return i % 200 === 7
    ? `${time} WARNING [charts/sales_by_region.py:88] query to the warehouse hit a timeout after 30 s (request ${i})`
    : `${time} INFO [werkzeug] 127.0.0.1 - - "POST /_dash-update-component HTTP/1.1" 200 ${(i * 131) % 9000} ms ${i}`;
};
const logs = Array.from({ length: LINES }, (_, i) => line(i)).join('\n');
const expected = Math.floor((LINES - 8) / 200) + 1;
const answer = JSON.stringify({ logs });
window.fetch = async (input) => {
  const url = String(input instanceof Request ? input.url : input);
  const body = url.endsWith('/preview/logs') ? answer : url.endsWith('/preview/failures') ? '{"failures":[]}' : '{}';
  return new Response(body, { headers: { 'content-type': 'application/json' } });
};

// Waits for a condition paint by paint; a bench that never sees it fails.
async function until(what: string, done: () => boolean) {
  const deadline = performance.now() + 60_000;
  while (!done()) {
    if (performance.now() > deadline) throw new Error(`never saw ${what}: "${matches()}"`);
    await nextPaint();
  }
}

const nextPaint = () =>
  new Promise<number>((done) => requestAnimationFrame(() => setTimeout(() => done(performance.now()))));
const matches = () => document.querySelector('[data-testid="log-matches"]')?.textContent ?? '';

async function run() {
  const store = signedInStore();
  const started = performance.now();
  createRoot(document.getElementById('root')!).render(
    <Provider store={store}>
      <Theme>
        <PreviewLogsDialog projectId="p-bench" onClose={() => {}} />
      </Theme>
    </Provider>,
  );
  await until('the log', () =>
    Boolean(document.querySelector('[data-testid="preview-log-viewer"]')?.textContent?.includes('werkzeug')),
  );
  const opened = (await nextPaint()) - started;

  const search = document.querySelector<HTMLInputElement>('input[aria-label="Search Log"]')!;
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  const keystrokes: number[] = [];
  let text = '';
  for (const key of WORD) {
    text += key;
    const t0 = performance.now();
    setValue.call(search, text);
    search.dispatchEvent(new Event('input', { bubbles: true }));
    const count = countOf(text);
    // The count shows as "<n> matches", or "<i> of <n> matches" with navigation.
    if (text.length >= 3) await until(`${count} matches`, () => new RegExp(`(^|of )${count} `).test(matches()));
    keystrokes.push((await nextPaint()) - t0);
  }
  return { opened, keystrokes, found: matches(), expected };
}

// What the viewer should count for a prefix of the word.
const countOf = (prefix: string) => logs.split('\n').filter((l) => l.toLowerCase().includes(prefix)).length;

(window as unknown as { benchResult: Promise<unknown> }).benchResult = run();
