// The harness's own helpers where a busy machine shows their faults.

import type { BrowserContext } from 'playwright-core';
import { afterEach, describe, expect, it } from 'vitest';
import { pauseClockWhereItStands, sharedBrowser } from './harness';

let context: BrowserContext | undefined;

afterEach(async () => {
  await context?.close();
  context = undefined;
});

describe('pausing the page clock', () => {
  it('stops the clock even when the page is busy for longer than a second as the pause arrives', async () => {
    context = await (await sharedBrowser()).newContext();
    const page = await context.newPage();
    await page.clock.install();
    await page.goto('data:text/html,<title>clock</title>');
    // The first reading of the time keeps the page busy for 1.5 s of its
    // running clock right after it, as a loaded machine would between two
    // calls of the test.
    await page.evaluate(() => {
      const clockNow = Date.now;
      let busyAfterNextRead = true;
      Date.now = () => {
        const now = clockNow();
        if (busyAfterNextRead) {
          busyAfterNextRead = false;
          queueMicrotask(() => {
            const end = clockNow() + 1500;
            while (clockNow() < end);
          });
        }
        return now;
      };
    });

    await pauseClockWhereItStands(page);

    const paused = await page.evaluate(() => Date.now());
    await page.clock.runFor(1000);
    expect(await page.evaluate(() => Date.now())).toBe(paused + 1000);
  });
});
