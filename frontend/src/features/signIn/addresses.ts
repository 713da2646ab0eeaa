// Checks of the addresses typed on the sign-in pages.

export const EXAMPLE_SERVER = 'https://bastion.yourcompany.com';
export const EXAMPLE_DOMAIN = 'bastion.yourcompany.com';
export const AI_PROXY_SUFFIX = '/velmorastudioaiproxy';
export const EXAMPLE_AI_PROXY = `${EXAMPLE_SERVER}${AI_PROXY_SUFFIX}`;

export type Checked = { url: string; error?: undefined } | { url?: undefined; error: string };

// Labels of 1-63 letters, digits or hyphens (no hyphen at either end), each
// followed by a dot, then a top-level label of two or more letters.
const PLAIN_DOMAIN = /^(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z]{2,}$/i;

// The platform server: a plain domain, with or without its scheme; the
// result is always "https://<domain>".
export function checkServerAddress(text: string): Checked {
  if (text.trim() === '') return { error: 'Please enter a URL' };
  const domain = text.replace(/^https?:\/\//i, '');
  if (domain.length < 3) return { error: 'Please enter a valid domain' };
  const invalid = { error: `Please enter a valid domain (e.g., ${EXAMPLE_DOMAIN})` };
  if (!PLAIN_DOMAIN.test(domain)) return invalid;
  try {
    new URL(`https://${domain}`);
  } catch {
    return invalid;
  }
  return { url: `https://${domain}` };
}

// The AI proxy: any absolute URL with a host name, without one trailing "/".
export function checkAiProxyUrl(text: string): Checked {
  const trimmed = text.trim();
  if (trimmed === '') return { error: 'Please enter a URL' };
  let parsed: URL;
  try {
    parsed = new URL(trimmed);
  } catch {
    return { error: `Please enter a valid url (e.g., ${EXAMPLE_AI_PROXY})` };
  }
  if (parsed.hostname === '') return { error: 'Please enter a valid url' };
  return { url: trimmed.endsWith('/') ? trimmed.slice(0, -1) : trimmed };
}
