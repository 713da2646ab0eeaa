// The browser the tests share: Debian's Chromium, headless, with a fresh
// profile, never any downloaded build.

import { chromium, type LaunchOptions } from 'playwright-core';

export const CHROMIUM = process.env.VELMORA_CHROMIUM ?? '/usr/bin/chromium';

export const launchOptions: LaunchOptions = {
  executablePath: CHROMIUM,
  headless: true,
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
};

export { chromium };
