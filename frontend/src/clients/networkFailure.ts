// The web views' texts for a request that never got an answer: WebKit says
// "Load failed", Chromium "Failed to fetch", React Native style fetch
// polyfills "Network request failed", Node "ECONNREFUSED". Both HTTP clients
// and the cache's long-running-request rule read failures through this one
// test, so they behave alike in either engine.
const NETWORK_FAILURE_TEXTS = ['Load failed', 'Failed to fetch', 'Network request failed', 'ECONNREFUSED'];

export function isNetworkFailure(message: string): boolean {
  return NETWORK_FAILURE_TEXTS.some((text) => message.includes(text));
}
