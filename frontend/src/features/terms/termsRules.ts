// When the terms dialog opens, and which links its documents may carry.

export interface TermsInputs {
  flagLoaded: boolean;
  flagOn: boolean;
  userId: string | null;
  authMethod: string | null;
  statusLoaded: boolean;
  userHasAccepted: boolean | undefined;
}

// Open for a signed-in cloud user until the service records acceptance;
// the hosting platform's users accept their own terms there.
export function termsOpen(input: TermsInputs): boolean {
  return (
    input.flagLoaded &&
    input.flagOn &&
    input.userId !== null &&
    input.userId !== '' &&
    input.authMethod !== 'TESSAL_BASTION' &&
    input.statusLoaded &&
    input.userHasAccepted === false
  );
}

const KEPT_SCHEMES = new Set(['http', 'https', 'irc', 'ircs', 'mailto', 'xmpp']);
// What the desktop's URL opener agrees to open; other links show as text.
const OPENABLE_SCHEMES = new Set(['http', 'https', 'mailto', 'tel']);

// A scheme is letters, digits, "+" and "-" before the first ":"; a dot
// before it means a host with a port ("example.com:8080"), not a scheme.
function schemeOf(url: string): string | null {
  const match = /^([a-z][a-z0-9+-]*):/i.exec(url.trim());
  return match ? match[1]!.toLowerCase() : null;
}

// A link without a scheme is a web address; only a few schemes stay links.
export function termsUrlTransform(url: string): string {
  const trimmed = url.trim();
  if (trimmed === '') return '';
  const scheme = schemeOf(trimmed);
  if (scheme === null) return `https://${trimmed}`;
  return KEPT_SCHEMES.has(scheme) ? trimmed : '';
}

export function isOpenableLink(url: string | undefined): url is string {
  if (!url) return false;
  const scheme = schemeOf(url);
  return scheme !== null && OPENABLE_SCHEMES.has(scheme);
}
