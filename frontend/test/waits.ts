// How long a test waits for what the machine's speed decides: a lazy chunk
// transformed on first use, a request over loopback, a worker starting.
// Generous, since a loaded or small machine is slow; VELMORA_TEST_SLOW_WAIT_MS
// changes it. Waits for the test's own timers use the fake clock instead.
export const SLOW_WAIT_MS = Number(process.env.VELMORA_TEST_SLOW_WAIT_MS) || 30_000;
