// A long log in a fixed-height, virtualised list: only the lines in view
// are in the page, so a log of any length opens and searches in time that
// does not grow with what is off screen. Lines are text nodes, never markup.

import { useVirtualizer } from '@tanstack/react-virtual';
import { useDeferredValue, useMemo, useRef, useState } from 'react';
import { highlight, matchingLines, splitLog } from './logLines';

const LINE_HEIGHT = 19;
const SEARCH_BAR_HEIGHT = 36;

interface Selection {
  from: number;
  to: number;
}

export default function LogViewer({ text, height }: { text: string; height: number }) {
  const log = useMemo(() => splitLog(text), [text]);
  const [query, setQuery] = useState('');
  // Typing stays responsive while the count and highlights catch up.
  const searched = useDeferredValue(query);
  const matches = useMemo(() => matchingLines(log, searched), [log, searched]);
  const [filter, setFilter] = useState(false);
  const [selection, setSelection] = useState<Selection | null>(null);
  const scroller = useRef<HTMLDivElement>(null);

  // Rows are indices into the log: every line, or only the matching ones.
  const rows = filter && matches ? matches : null;
  const count = rows ? rows.length : log.lines.length;
  const listHeight = height - SEARCH_BAR_HEIGHT;
  const virtualizer = useVirtualizer({
    count,
    getScrollElement: () => scroller.current,
    estimateSize: () => LINE_HEIGHT,
    overscan: 20,
    initialRect: { width: 0, height: listHeight },
  });
  const digits = String(log.lines.length).length;

  const selectLine = (line: number, extend: boolean) =>
    setSelection((old) =>
      extend && old
        ? { from: Math.min(old.from, line), to: Math.max(old.to, line) }
        : old && old.from === line && old.to === line
          ? null
          : { from: line, to: line },
    );

  const toggleFilter = () => {
    setFilter(!filter);
    virtualizer.scrollToOffset(0);
  };

  return (
    <div className="log-viewer" style={{ height }}>
      <div className="log-viewer-searchbar" style={{ height: SEARCH_BAR_HEIGHT }}>
        <span className="log-viewer-matches" data-testid="log-matches" aria-live="polite">
          {matches ? `${matches.length} ${matches.length === 1 ? 'match' : 'matches'}` : ''}
        </span>
        <input
          type="text"
          name="search"
          autoComplete="off"
          placeholder="Search"
          aria-label="Search Log"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        <button
          type="button"
          title="Filter Lines"
          aria-label="Filter Lines"
          aria-pressed={filter}
          className="log-viewer-filter"
          onClick={toggleFilter}
        >
          Filter Lines
        </button>
      </div>
      <div ref={scroller} className="log-viewer-lines" style={{ height: listHeight }} role="log">
        <div style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
          {virtualizer.getVirtualItems().map((item) => {
            const line = rows ? rows[item.index]! : item.index;
            const selected = selection !== null && line >= selection.from && line <= selection.to;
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
                        p.hit ? <mark key={i}>{p.text}</mark> : p.text,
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
