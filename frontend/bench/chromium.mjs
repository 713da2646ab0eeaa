// Debian's Chromium for the benches: headless, never a downloaded build, with
// the browser tests' flags (e2e/chromium-args.json), so nothing of its own
// (updates, sync, QUIC probes) runs beside what a bench measures.
import { chromium } from 'playwright-core';
import chromiumArgs from '../e2e/chromium-args.json' with { type: 'json' };

export function launchChromium() {
  return chromium.launch({
    executablePath: process.env.VELMORA_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: chromiumArgs,
  });
}
