// The title page's logo. Its address comes from the layout's description,
// which a model wrote: only an http(s) address is fetched, and what comes
// back goes to the PDF generator only, never into the page. Anything that
// fails (a refused or failed fetch, an answer that is neither SVG nor a
// PNG or JPEG image) gives the app's own logo.

import type { LogoImage } from './documentBuilder';

export const FALLBACK_LOGO = '/velmora_logo_dark.svg';

export type Fetcher = (url: string) => Promise<Response>;

function isWebAddress(url: string): boolean {
  try {
    const { protocol } = new URL(url);
    return protocol === 'https:' || protocol === 'http:';
  } catch {
    return false;
  }
}

const SVG_START = /^\s*(<\?xml[^>]*>\s*)?(<!--[\s\S]*?-->\s*)*(<!DOCTYPE[^>]*>\s*)?<svg[\s>]/i;

function imageType(bytes: Uint8Array): 'png' | 'jpeg' | null {
  if (bytes[0] === 0x89 && bytes[1] === 0x50 && bytes[2] === 0x4e && bytes[3] === 0x47) return 'png';
  if (bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) return 'jpeg';
  return null;
}

function base64(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

async function read(url: string, fetcher: Fetcher): Promise<LogoImage | null> {
  const response = await fetcher(url);
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  const bytes = new Uint8Array(await response.arrayBuffer());
  const type = imageType(bytes);
  if (type) return { image: `data:image/${type};base64,${base64(bytes)}` };
  const text = new TextDecoder().decode(bytes);
  if (SVG_START.test(text)) return { svg: text };
  throw new Error('not an SVG, PNG or JPEG image');
}

// No address, no logo; an address that cannot be used counts as a failed fetch.
export async function fetchLogo(url: string | null, fetcher: Fetcher): Promise<LogoImage | null> {
  if (!url) return null;
  if (isWebAddress(url)) {
    try {
      return await read(url, fetcher);
    } catch (error) {
      console.warn('Failed to fetch the logo, using the default one:', error);
    }
  }
  try {
    return await read(FALLBACK_LOGO, fetcher);
  } catch (error) {
    console.warn('Failed to fetch the default logo:', error);
    return null;
  }
}
