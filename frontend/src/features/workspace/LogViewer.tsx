// A long log in a virtualised list: only the lines in view are in the page,
// so a log of any length opens and searches in time that does not grow with
// what is off screen. Lines are text nodes, never markup. The viewer is as
// tall as `maxHeight` where its container has the room, and shrinks with a
// container that has less (a dialog in a small window).

import { useVirtualizer } from '@tanstack/react-virtual';
import { useDeferredValue, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { findMatches, highlight, linesOf, splitLog } from './logLines';

const LINE_HEIGHT = 19;
const SEARCH_BAR_HEIGHT = 36;

interface Selection {
  from: number;
  to: number;
}

export default function LogViewer({ text, maxHeight }: { text: string; maxHeight: number }) {
  const log = useMemo(() => splitLog(text), [text]);
  const [query, setQuery] = useState('');
  // Typing stays responsive while the count and highlights catch up.
  const searched = useDeferredValue(query);
  const matches = useMemo(() => findMatches(log, searched), [log, searched]);
  const matchedLines = useMemo(() => (matches ? linesOf(matches) : null), [matches]);
  // The hit stepped to with Enter or the arrows; null until the first step.
  const [current, setCurrent] = useState<{ query: string; at: number } | null>(null);
  const position = current && current.query === searched && matches && current.at < matches.length ? current.at : null;
  const [filter, setFilter] = useState(false);
  const [selection, setSelection] = useState<Selection | null>(null);
  const scroller = useRef<HTMLDivElement>(null);

  // Rows are indices into the log: every line, or only the matching ones.
  const rows = filter && matchedLines ? matchedLines : null;
  // Until the list has been measured, it is taken to be as tall as it may be.
  const listHeight = maxHeight - SEARCH_BAR_HEIGHT;
  const virtualizer = useVirtualizer({
    count: rows ? rows.length : log.lines.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => LINE_HEIGHT,
    overscan: 20,
    initialRect: { width: 0, height: listHeight },
  });
  const digits = String(log.lines.length).length;

  // A line to bring into view once the list has all lines again: until that
  // render the list still counts only the filtered ones.
  const unfilteredTarget = useRef<number | null>(null);
  useLayoutEffect(() => {
    if (rows || unfilteredTarget.current === null) return;
    virtualizer.scrollToIndex(unfilteredTarget.current, { align: 'center' });
    unfilteredTarget.current = null;
  }, [rows, virtualizer]);

  const showLine = (line: number, among: number[] | null) => {
    const row = among ? among.indexOf(line) : line;
    if (row >= 0) virtualizer.scrollToIndex(row, { align: 'center' });
  };

  const step = (by: 1 | -1) => {
    if (!matches || matches.length === 0) return;
    const at =
      position === null ? (by === 1 ? 0 : matches.length - 1) : (position + by + matches.length) % matches.length;
    setCurrent({ query: searched, at });
    showLine(matches[at]!, rows);
  };

  const selectLine = (line: number, extend: boolean) => {
    setSelection((old) =>
      extend && old
        ? { from: Math.min(old.from, line), to: Math.max(old.to, line) }
        : old && old.from === line && old.to === line
          ? null
          : { from: line, to: line },
    );
    // A line picked among the matches is shown again in its surroundings.
    if (rows) {
      unfilteredTarget.current = line;
      setFilter(false);
    }
  };

  const toggleFilter = () => {
    setFilter(!filter);
    virtualizer.scrollToOffset(0);
  };

  // Which hit within a line is the current one, if the current hit is there.
  const currentLine = position === null ? null : matches![position]!;
  const currentNth = currentLine === null ? -1 : position! - matches!.indexOf(currentLine);

  const count = matches
    ? `${position !== null ? `${position + 1} of ` : matches.length ? '1 of ' : ''}${matches.length} ${matches.length === 1 ? 'match' : 'matches'}`
    : '';

  return (
    <div className="log-viewer" style={{ flexBasis: maxHeight, maxHeight }}>
      <div className="log-viewer-searchbar" style={{ height: SEARCH_BAR_HEIGHT }}>
        <span className="log-viewer-matches" data-testid="log-matches" aria-live="polite">
          {count}
        </span>
        <input
          type="text"
          name="search"
          autoComplete="off"
          placeholder="Search"
          aria-label="Search Log"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key !== 'Enter') return;
            e.preventDefault();
            step(e.shiftKey ? -1 : 1);
          }}
        />
        <button
          type="button"
          title="Filter Lines"
          aria-label="Filter Lines"
          aria-pressed={filter}
          className="log-viewer-button"
          onClick={toggleFilter}
        >
          Filter Lines
        </button>
        <button
          type="button"
          title="Previous"
          aria-label="Previous"
          className="log-viewer-button"
          disabled={!matches?.length}
          onClick={() => step(-1)}
        >
          ↑
        </button>
        <button
          type="button"
          title="Next"
          aria-label="Next"
          className="log-viewer-button"
          disabled={!matches?.length}
          onClick={() => step(1)}
        >
          ↓
        </button>
      </div>
      <div ref={scroller} className="log-viewer-lines" role="log">
        <div style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
          {virtualizer.getVirtualItems().map((item) => {
            const line = rows ? rows[item.index]! : item.index;
            const selected = selection !== null && line >= selection.from && line <= selection.to;
            let hit = 0;
            return (
              <div
                key={line}
                className={selected ? 'log-line selected' : 'log-line'}
                data-line={line + 1}
                style={{ height: LINE_HEIGHT, transform: `translateY(${item.start}px)` }}
              >
                <button
                  type="button"
                  className="log-line-number"
                  aria-label={`Line ${line + 1}`}
                  style={{ minWidth: `${digits + 1}ch` }}
                  onClick={(e) => selectLine(line, e.shiftKey)}
                >
                  {line + 1}
                </button>
                <span className="log-line-text">
                  {matches
                    ? highlight(log.lines[line]!, log.lower[line]!, searched).map((p, i) =>
                        p.hit ? (
                          <mark key={i} className={line === currentLine && hit++ === currentNth ? 'current' : undefined}>
                            {p.text}
                          </mark>
                        ) : (
                          p.text
                        ),
                      )
                    : log.lines[line]}
                </span>
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}
