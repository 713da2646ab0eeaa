import { describe, expect, it } from 'vitest';
import { checkAiProxyUrl, checkServerAddress } from './addresses';

const EXAMPLE_DOMAIN_ERROR = 'Please enter a valid domain (e.g., bastion.yourcompany.com)';

describe('the platform server address', () => {
  it.each([
    ['tb.example.com', { url: 'https://tb.example.com' }],
    ['http://tb.example.com', { url: 'https://tb.example.com' }],
    ['HTTPS://Sub-1.tb.example.co', { url: 'https://Sub-1.tb.example.co' }],
    ['   ', { error: 'Please enter a URL' }],
    ['https://', { error: 'Please enter a valid domain' }],
    ['http://ab', { error: 'Please enter a valid domain' }],
    ['a.b', { error: EXAMPLE_DOMAIN_ERROR }],
    ['tb.example.com/login', { error: EXAMPLE_DOMAIN_ERROR }],
    ['tb.example.com:8443', { error: EXAMPLE_DOMAIN_ERROR }],
    ['localhost', { error: EXAMPLE_DOMAIN_ERROR }],
    ['tb.example.com.', { error: EXAMPLE_DOMAIN_ERROR }],
    [' tb.example.com', { error: EXAMPLE_DOMAIN_ERROR }],
    ['-tb.example.com', { error: EXAMPLE_DOMAIN_ERROR }],
    ['tb.example.c0m', { error: EXAMPLE_DOMAIN_ERROR }],
    [`${'a'.repeat(64)}.example.com`, { error: EXAMPLE_DOMAIN_ERROR }],
  ])('%j gives %j', (input, expected) => {
    expect(checkServerAddress(input)).toEqual(expected);
  });
});

describe('the AI proxy address', () => {
  it.each([
    [' https://tb.example.com/velmorastudioaiproxy/ ', { url: 'https://tb.example.com/velmorastudioaiproxy' }],
    ['http://10.0.0.5:8080/proxy', { url: 'http://10.0.0.5:8080/proxy' }],
    ['', { error: 'Please enter a URL' }],
    ['mailto:someone', { error: 'Please enter a valid url' }],
    [
      'tb.example.com/proxy',
      { error: 'Please enter a valid url (e.g., https://bastion.yourcompany.com/velmorastudioaiproxy)' },
    ],
  ])('%j gives %j', (input, expected) => {
    expect(checkAiProxyUrl(input)).toEqual(expected);
  });
});
