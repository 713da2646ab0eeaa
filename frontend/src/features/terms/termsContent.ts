// The two licence texts are files shipped with the front end, so they load
// without the Python service.

export const TERMS_FILES = {
  terms: '/eula/terms-of-use.md',
  addendum: '/eula/data-processing-addendum.md',
} as const;

export type TermsDocument = keyof typeof TERMS_FILES;

export type LoadText = (path: string) => Promise<string>;

export const loadAsset: LoadText = async (path) => {
  const response = await fetch(new URL(path, window.location.href).toString());
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  return response.text();
};
