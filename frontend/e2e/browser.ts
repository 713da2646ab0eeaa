// The browser the tests share: Debian's Chromium, headless, with a fresh
// profile, never any downloaded build. Its flags (chromium-args.json) keep
// Chromium's own traffic (updates, sync, QUIC probes) out; the benches use
// them too.

import { chromium, type LaunchOptions } from 'playwright-core';
import chromiumArgs from './chromium-args.json';

export const CHROMIUM = process.env.VELMORA_CHROMIUM ?? '/usr/bin/chromium';

export const launchOptions: LaunchOptions = {
  executablePath: CHROMIUM,
  headless: true,
  args: chromiumArgs,
};

export { chromium };
