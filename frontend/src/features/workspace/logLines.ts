// A log held as lines with a lowercase twin, built once per log text, so that
// a search keystroke scans plain strings instead of re-rendering every line.

export interface LogLines {
  lines: string[];
  lower: string[];
}

// Terminal colour and cursor codes: the log is shown as plain text, and a raw
// escape sequence would only add noise between the words a user looks for.
const ESCAPES = /\u001b\[[0-9;?]*[ -/]*[@-~]/g;

export function splitLog(text: string): LogLines {
  const lines = text.replace(ESCAPES, '').split(/\r?\n/);
  // A trailing newline ends the last line rather than starting an empty one.
  if (lines.length > 1 && lines[lines.length - 1] === '') lines.pop();
  return { lines, lower: lines.map((l) => l.toLowerCase()) };
}

// Shorter words than this would match nearly every line of a busy log.
export const SEARCH_MIN_CHARACTERS = 3;

// One entry per hit of the query, case-insensitively: the index of the line
// it is on, so a line with two hits is there twice, in order. Null while the
// query is too short to search.
export function findMatches(log: LogLines, query: string): number[] | null {
  if (query.length < SEARCH_MIN_CHARACTERS) return null;
  const needle = query.toLowerCase();
  const found: number[] = [];
  for (let i = 0; i < log.lower.length; i++) {
    const lower = log.lower[i]!;
    for (let at = lower.indexOf(needle); at !== -1; at = lower.indexOf(needle, at + needle.length)) found.push(i);
  }
  return found;
}

// The lines holding at least one hit, from findMatches' sorted answer.
export function linesOf(matches: number[]): number[] {
  return matches.filter((line, i) => i === 0 || matches[i - 1] !== line);
}

export interface Piece {
  text: string;
  hit: boolean;
}

// One line cut into plain pieces and hits of the query. Where lowercasing
// changed the line's length (a few letters outside ASCII), offsets in the
// twin would not fall on the same characters, so the line is left whole.
export function highlight(line: string, lower: string, query: string): Piece[] {
  const needle = query.toLowerCase();
  if (needle === '' || lower.length !== line.length) return [{ text: line, hit: false }];
  const pieces: Piece[] = [];
  let from = 0;
  for (let at = lower.indexOf(needle); at !== -1; at = lower.indexOf(needle, at + needle.length)) {
    if (at > from) pieces.push({ text: line.slice(from, at), hit: false });
    pieces.push({ text: line.slice(at, at + needle.length), hit: true });
    from = at + needle.length;
  }
  if (from < line.length || pieces.length === 0) pieces.push({ text: line.slice(from), hit: false });
  return pieces;
}
