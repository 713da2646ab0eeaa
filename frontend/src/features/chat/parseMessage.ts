// The assistant's answers are written in a small subset of Markdown. This
// turns one answer into a tree of blocks that a single component draws with
// React elements; nothing in it is ever parsed as HTML, so links, images and
// tags stay the text they are.

export type HighlightLanguage = 'python' | 'sql' | 'markdown';

export type Inline =
  | { kind: 'text'; text: string }
  | { kind: 'colour'; text: string; colour: string }
  | { kind: 'code'; text: string }
  | { kind: 'strong'; text: string }
  | { kind: 'struck'; text: string };

export type Block =
  | { kind: 'code'; language: string; highlight: HighlightLanguage | null; code: string; closed: boolean }
  | { kind: 'rule' }
  | { kind: 'quote'; text: string }
  | { kind: 'table'; header: Inline[][]; rows: Inline[][][] }
  | { kind: 'heading'; level: number; size: number; text: string }
  | { kind: 'list'; items: Inline[][] }
  | { kind: 'paragraph'; content: Inline[] };

const HIGHLIGHTS: Record<string, HighlightLanguage> = {
  python: 'python',
  py: 'python',
  sql: 'sql',
  postgresql: 'sql',
  mysql: 'sql',
  sqlite: 'sql',
  markdown: 'markdown',
  md: 'markdown',
};

const FENCE = '```';
const RULES = new Set(['---', '***', '___']);

// A "#" with three or six hexadecimal digits, or rgb()/rgba() with three
// integers and an optional alpha. Four or five digits are no colour.
const COLOUR =
  /#(?:[0-9a-fA-F]{6}|[0-9a-fA-F]{3})(?![0-9a-zA-Z])|rgba?\(\s*\d{1,3}\s*,\s*\d{1,3}\s*,\s*\d{1,3}\s*(?:,\s*(?:\d+(?:\.\d+)?|\.\d+)\s*)?\)/g;
const SPANS = /`([^`]+)`|\*\*(.+?)\*\*|~~(.+?)~~/g;

function withColours(text: string, into: Inline[]): void {
  let at = 0;
  for (const match of text.matchAll(COLOUR)) {
    const end = match.index + match[0].length;
    if (match.index > at) into.push({ kind: 'text', text: text.slice(at, match.index) });
    // The value and its swatch: the swatch's colour is the matched text only.
    into.push({ kind: 'colour', text: match[0], colour: match[0].replace(/\s+/g, '') });
    at = end;
  }
  if (at < text.length) into.push({ kind: 'text', text: text.slice(at) });
}

export function parseInline(text: string): Inline[] {
  const result: Inline[] = [];
  let at = 0;
  for (const match of text.matchAll(SPANS)) {
    if (match.index > at) withColours(text.slice(at, match.index), result);
    if (match[1] !== undefined) result.push({ kind: 'code', text: match[1] });
    else if (match[2] !== undefined) result.push({ kind: 'strong', text: match[2] });
    else result.push({ kind: 'struck', text: match[3]! });
    at = match.index + match[0].length;
  }
  if (at < text.length) withColours(text.slice(at), result);
  return result;
}

function tableCells(line: string): string[] | null {
  if (!line.startsWith('|') || !line.endsWith('|')) return null;
  const parts = line.split('|');
  if (parts.length < 3) return null;
  return parts.slice(1, -1).map((cell) => cell.trim());
}

const isSeparatorRow = (line: string) => /^[|:\-\s]+$/.test(line);

export function parseMessage(text: string): Block[] {
  const blocks: Block[] = [];
  // The block that following lines of the same kind extend.
  let open: Extract<Block, { kind: 'list' | 'table' }> | { kind: 'quote'; lines: string[] } | null = null;
  let fence: { language: string; lines: string[] } | null = null;

  const close = () => {
    if (open?.kind === 'quote') blocks.push({ kind: 'quote', text: open.lines.join(' ') });
    open = null;
  };

  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (fence) {
      if (line.startsWith(FENCE)) {
        blocks.push(codeBlock(fence, true));
        fence = null;
      } else fence.lines.push(raw);
      continue;
    }
    if (line.startsWith(FENCE)) {
      close();
      fence = { language: line.slice(FENCE.length).trim(), lines: [] };
      continue;
    }
    if (line === '') {
      close();
      continue;
    }
    if (RULES.has(line)) {
      close();
      blocks.push({ kind: 'rule' });
      continue;
    }
    if (line.startsWith('>')) {
      if (open?.kind !== 'quote') {
        close();
        open = { kind: 'quote', lines: [] };
      }
      open.lines.push(line.slice(1).trim());
      continue;
    }
    const cells = tableCells(line);
    if (cells) {
      if (open?.kind !== 'table') {
        close();
        open = { kind: 'table', header: cells.map(parseInline), rows: [] };
        blocks.push(open);
      } else if (!isSeparatorRow(line)) open.rows.push(cells.map(parseInline));
      continue;
    }
    if (line.startsWith('#')) {
      close();
      const hashes = /^#+/.exec(line)![0].length;
      const level = Math.min(hashes, 6);
      blocks.push({
        kind: 'heading',
        level,
        size: Math.max(1, Math.min(5, 6 - level)),
        text: line.slice(hashes).trim(),
      });
      continue;
    }
    if (line.startsWith('•') || line.startsWith('-')) {
      if (open?.kind !== 'list') {
        close();
        open = { kind: 'list', items: [] };
        blocks.push(open);
      }
      open.items.push(parseInline(line.slice(1).trim()));
      continue;
    }
    close();
    blocks.push({ kind: 'paragraph', content: parseInline(line) });
  }
  close();
  if (fence) blocks.push(codeBlock(fence, false));
  return blocks;
}

function codeBlock(fence: { language: string; lines: string[] }, closed: boolean): Block {
  const highlight = closed ? (HIGHLIGHTS[fence.language.toLowerCase()] ?? null) : null;
  return { kind: 'code', language: fence.language, highlight, code: fence.lines.join('\n'), closed };
}
