// Masks whatever looks like a key, token, password or connection string in a
// chat message before it leaves the page, so that secrets typed into the
// chat never reach the language model. Three passes, each over the output of
// the one before: known token forms, forms recognised by the words around
// them, and a scoring of the remaining long, random-looking pieces.

export interface RedactionResult {
  redactedMessage: string;
  // 0 means the text was returned unchanged.
  redactionCount: number;
}

export const PLACEHOLDERS = {
  apiKey: '[API_KEY_REDACTED]',
  publicKey: '[PUBLIC_KEY_REDACTED]',
  token: '[TOKEN_REDACTED]',
  accessKey: '[ACCESS_KEY_REDACTED]',
  secretKey: '[SECRET_KEY_REDACTED]',
  connectionString: '[CONNECTION_STRING_REDACTED]',
  privateKey: '[PRIVATE_KEY_REDACTED]',
  credential: '[CREDENTIAL_REDACTED]',
  databaseUrl: '[DATABASE_URL_REDACTED]',
} as const;

interface Rule {
  name: string;
  pattern: RegExp;
  // The text put in place of one match, from the match and its groups.
  replace: (groups: string[]) => string;
}

const fixed = (text: string) => () => text;

// A value that an earlier run already replaced is left alone, so that
// redacting a redacted text changes nothing.
const NOT_PLACEHOLDER = String.raw`(?!\[[A-Z_]+_REDACTED\])`;
const CONTEXT_VALUE = String.raw`[A-Za-z0-9._\-+/=!@#$%^&*()]{8,}`;

// A key's name often ends in the word that marks its value (db_password,
// accessToken, PROD_DATABASE_URL), so the word may begin where a word does,
// after "_", "-" or ".", or where the letter case changes (dbPassword, or
// DBPassword after an acronym of two capitals or more); inside a word
// (oauth, mytoken) it does not count, nor after a lone capital, which
// belongs to the word it starts (OAuth).
const KEY_WORD_START = String.raw`(?:(?<![A-Za-z0-9])|(?<=[a-z0-9])(?=[A-Z])|(?<=[A-Z]{2})(?=[A-Z][a-z]))`;
// The words in any case, spelt out because the `i` flag would also make the
// case change above match any two letters.
const anyCase = (pattern: string) => pattern.replace(/[a-z]/g, (c) => `[${c}${c.toUpperCase()}]`);
const CREDENTIAL_WORD = anyCase('(api[_-]?key|token|secret|password|auth|credential)');
const DATABASE_WORDS = anyCase('(?:database[_-]?url|db[_-]?url|connection[_-]?string)');

// Known token forms, in the order they are applied.
export const TOKEN_RULES: readonly Rule[] = [
  { name: 'OpenAI API Key', pattern: /\bsk-[A-Za-z0-9]{32,}\b/g, replace: fixed(PLACEHOLDERS.apiKey) },
  { name: 'Public Key', pattern: /\bpk-[A-Za-z0-9]{32,}\b/g, replace: fixed(PLACEHOLDERS.publicKey) },
  { name: 'Anthropic API Key', pattern: /\bsk-ant-[A-Za-z0-9-]{20,}/g, replace: fixed(PLACEHOLDERS.apiKey) },
  {
    name: 'Bearer Token',
    pattern: /\bBearer\s+[A-Za-z0-9._-]{20,}/gi,
    replace: fixed(`Bearer ${PLACEHOLDERS.token}`),
  },
  { name: 'JWT Token', pattern: /\beyJ[A-Za-z0-9._-]+/g, replace: fixed(PLACEHOLDERS.token) },
  { name: 'AWS Access Key', pattern: /\bAKIA[0-9A-Z]{16}\b/g, replace: fixed(PLACEHOLDERS.accessKey) },
  {
    name: 'AWS Secret Key',
    pattern: /(?<![A-Za-z0-9/+=])[A-Za-z0-9/+=]{40}(?![A-Za-z0-9/+=])(?=[^\n]*(?:aws|secret))/gi,
    replace: fixed(PLACEHOLDERS.secretKey),
  },
  { name: 'GitHub Token', pattern: /\bgh[ps]_[A-Za-z0-9]{34,}\b/g, replace: fixed(PLACEHOLDERS.token) },
  {
    name: 'Azure Connection String',
    pattern:
      /DefaultEndpointsProtocol=https;(?:[A-Za-z]+=[^;\s]*;)*?AccountName=[^;\s]+;(?:[A-Za-z]+=[^;\s]*;)*?AccountKey=[A-Za-z0-9+/=]{20,}(?:;[A-Za-z]+=[^;\s]*)*;?/g,
    replace: fixed(PLACEHOLDERS.connectionString),
  },
  {
    name: 'Stripe API Key',
    pattern: /\b(?:sk|pk)_(?:live|test)_[A-Za-z0-9]{99}\b/g,
    replace: fixed(PLACEHOLDERS.apiKey),
  },
  { name: 'Slack Token', pattern: /\bxox[bpa]-[A-Za-z0-9-]+/g, replace: fixed(PLACEHOLDERS.token) },
  {
    name: 'Private Key/Certificate',
    pattern: /-----BEGIN [^\n]*?-----[\s\S]*?-----END [^\n]*?-----/g,
    replace: fixed(PLACEHOLDERS.privateKey),
  },
  {
    name: 'Docker Config',
    pattern: /\bdocker:[\s\S]*?(?:auth|password|token|username)[\s\S]*?[\w+/=]{20,}/gi,
    replace: fixed(PLACEHOLDERS.credential),
  },
  {
    name: 'Environment Variable Secret',
    pattern:
      /\b((?:[A-Za-z_][A-Za-z0-9_]*)?(?:KEY|TOKEN|SECRET|PASSWORD|AUTH))\s*=\s*(["']?)([A-Za-z0-9+/=._-]{12,})\2/gi,
    replace: ([, name, quote]) => `${name}=${quote}${PLACEHOLDERS.credential}${quote}`,
  },
  {
    name: 'UUID-like Identifier',
    pattern: /\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b/gi,
    replace: fixed(PLACEHOLDERS.credential),
  },
  { name: 'Hex String', pattern: /\b[0-9a-f]{32,}\b/gi, replace: fixed(PLACEHOLDERS.credential) },
  {
    name: 'Generic Credential',
    pattern: /\b[A-Za-z0-9]{20,}\b(?=[^\n]*(?:password|secret|key|token))/gi,
    replace: fixed(PLACEHOLDERS.credential),
  },
];

// Forms recognised by the words around the value, applied after the first
// pass.
export const CONTEXT_RULES: readonly Rule[] = [
  {
    name: 'Context-based Credential',
    pattern: new RegExp(
      String.raw`${KEY_WORD_START}${CREDENTIAL_WORD}\s*[:=]\s*(["']?)${NOT_PLACEHOLDER}(${CONTEXT_VALUE})\2`,
      'g',
    ),
    replace: ([, word, quote]) => `${word}=${quote}${PLACEHOLDERS.credential}${quote}`,
  },
  {
    name: 'Connection String with Credentials',
    pattern:
      /\b(?:mongodb\+srv|mongodb|rediss|redis|sftp|ssh):\/\/[^\s:@/]+:[^\s@/]+@[^\s:/?#]+(?::\d+)?(?:\/[^\s?#]*)?(?:\?[^\s#]*)?/gi,
    replace: fixed(PLACEHOLDERS.connectionString),
  },
  {
    name: 'JDBC Connection String',
    pattern: /\bjdbc:[a-z][a-z0-9]*:[^\s?]+(?:\?[^\s]*?(?:user|username|password)=[^\s]*)?/gi,
    replace: fixed(PLACEHOLDERS.connectionString),
  },
  {
    name: 'Authorization Header',
    pattern: new RegExp(
      String.raw`(\b(?:bearer|authorization)\s*[:=]\s*["']?)${NOT_PLACEHOLDER}([A-Za-z0-9._\-+/=]{20,})(["']?)`,
      'gi',
    ),
    replace: ([, prefix, , quote]) => `${prefix}${PLACEHOLDERS.token}${quote}`,
  },
  {
    name: 'Database Connection',
    pattern: new RegExp(
      String.raw`(${KEY_WORD_START}${DATABASE_WORDS}\s*[:=]\s*["']?)${NOT_PLACEHOLDER}([^\s"']+)(["']?)`,
      'g',
    ),
    replace: ([, prefix, , quote]) => `${prefix}${PLACEHOLDERS.databaseUrl}${quote}`,
  },
  {
    name: 'Natural Language Credential',
    pattern: new RegExp(
      String.raw`(\b(?:my|the|this)\s+(?:api[\s_-]?key|key|token|secret|password|auth|credential|uuid|id)\s+(?:is|was)\s+["']?)${NOT_PLACEHOLDER}(${CONTEXT_VALUE})(["']?)`,
      'gi',
    ),
    replace: ([, phrase, , quote]) => `${phrase}${PLACEHOLDERS.credential}${quote}`,
  },
];

function applyRules(text: string, rules: readonly Rule[]): { text: string; count: number } {
  let count = 0;
  let current = text;
  for (const rule of rules) {
    current = current.replace(rule.pattern, (...args: unknown[]) => {
      count++;
      // The replacer gets the match, the groups, then offset and input.
      const groups = args.slice(0, -2).map((group) => (typeof group === 'string' ? group : ''));
      return rule.replace(groups);
    });
  }
  return { text: current, count };
}

// Shannon entropy in bits per character; 0 for an empty piece.
export function entropy(piece: string): number {
  if (piece.length === 0) return 0;
  const counts = new Map<string, number>();
  for (const char of piece) counts.set(char, (counts.get(char) ?? 0) + 1);
  let total = 0;
  const length = [...piece].length;
  for (const n of counts.values()) {
    const p = n / length;
    total -= p * Math.log2(p);
  }
  return total;
}

export function isBase64Like(piece: string): boolean {
  return /^[A-Za-z0-9+/=]+$/.test(piece) && piece.length >= 16 && piece.length % 4 !== 1 && !/^=+$/.test(piece);
}

const hasUpper = (s: string) => /[A-Z]/.test(s);
const hasLower = (s: string) => /[a-z]/.test(s);
const hasDigit = (s: string) => /[0-9]/.test(s);
const hasOther = (s: string) => /[^A-Za-z0-9]/.test(s);
const SPECIALS = /[!@#$%^&*()_+\-=[\]{};':"\\|,.<>?]/;
const LOOKS_LIKE_ADDRESS = /^(?:https?:\/\/|\/\/)|\/[A-Za-z0-9/._-]+$/;

function classCount(piece: string): number {
  return [hasUpper, hasLower, hasDigit, hasOther].filter((test) => test(piece)).length;
}

// How much a cleaned piece looks like a secret; above 0.4 it is taken for one.
export function secretScore(piece: string): number {
  const bits = entropy(piece);
  const classes = classCount(piece);
  const mixed = hasUpper(piece) && hasLower(piece) && hasDigit(piece);
  let score = 0;
  if (piece.length >= 12) score += 0.1;
  if (piece.length >= 20) score += 0.1;
  if (bits > 4) score += 0.2;
  if (bits > 4.5) score += 0.1;
  if (classes >= 3) score += 0.2;
  if (SPECIALS.test(piece)) score += 0.15;
  if (isBase64Like(piece)) score += 0.3;
  if (mixed && piece.length >= 12) score += 0.25;
  if (classes >= 3 && piece.length >= 12 && bits > 3) score += 0.15;
  if (/^[A-Za-z]+$/.test(piece)) score -= 0.3;
  if (LOOKS_LIKE_ADDRESS.test(piece)) score -= 0.8;
  return score;
}

const SECRET_THRESHOLD = 0.4;
const MIN_PIECE = 12;

function heuristicPass(text: string): { text: string; count: number } {
  let current = text;
  let count = 0;
  const seen = new Set<string>();
  for (const piece of text.split(/[\s=:]+/)) {
    if (piece === '' || seen.has(piece)) continue;
    seen.add(piece);
    const cleaned = piece.replace(/[(){}[\]<>"']/g, '');
    if (cleaned.length < MIN_PIECE) continue;
    const candidate =
      entropy(cleaned) > 4 || isBase64Like(cleaned) || (hasUpper(cleaned) && hasLower(cleaned) && hasDigit(cleaned));
    if (!candidate || secretScore(cleaned) <= SECRET_THRESHOLD) continue;
    // Literal replacement: the piece is user text and never becomes a pattern.
    if (!current.includes(piece)) continue;
    current = current.split(piece).join(PLACEHOLDERS.credential);
    count++;
  }
  return { text: current, count };
}

export function redactSecrets(message: string): RedactionResult {
  const tokens = applyRules(message, TOKEN_RULES);
  const context = applyRules(tokens.text, CONTEXT_RULES);
  const heuristic = heuristicPass(context.text);
  return {
    redactedMessage: heuristic.text,
    redactionCount: tokens.count + context.count + heuristic.count,
  };
}
