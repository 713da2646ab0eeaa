// How long a test waits for what the machine's speed decides: a lazy chunk
// transformed on first use, a request over loopback, a worker starting.
// Generous, since a loaded or small machine is slow (two busy cores have
// needed more than 30 s for a preview to start and paint in its frame);
// VELMORA_TEST_SLOW_WAIT_MS changes it. Waits for the test's own timers use
// the fake clock instead.
export const SLOW_WAIT_MS = Number(process.env.VELMORA_TEST_SLOW_WAIT_MS) || 60_000;
