// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { requestErrorText } from './requestError';

const FALLBACK = 'Export failed';

describe('the reason of a failed request', () => {
  it.each<[string, unknown, string]>([
    ["the service's detail in a cache error", { status: 404, data: 'Project not found' }, 'Project not found'],
    [
      "the backend's JSON body in a cache error",
      { status: 500, data: '{"error":"Keyring error: locked"}' },
      'Keyring error: locked',
    ],
    ["the backend's plain-text body", { status: 502, data: 'Bad Gateway' }, 'Bad Gateway'],
    ["a plain request's result", { payload: { detail: 'Not Found' }, error: 'Not Found' }, 'Not Found'],
    ["a plain request's unwrapped error", new Error('Load failed'), 'Load failed'],
    ["the cache's record of a thrown failure", { name: 'TypeError', message: 'x is undefined' }, 'x is undefined'],
    ['no reason named by the service', { status: 500, data: 'Unknown error' }, FALLBACK],
    ['an empty body', { status: 500, data: '' }, FALLBACK],
    ['a JSON body without a reason', { status: 500, data: '{}' }, FALLBACK],
    ['nothing at all', undefined, FALLBACK],
  ])('%s', (_case, error, shown) => {
    expect(requestErrorText(error, FALLBACK)).toBe(shown);
  });
});
