// The timeline of one generation drawn as plain SVG from its layout.

import { readableTimestamp, type GenerationLog } from './generationLogs';
import { timelineLayout, type TokenKind } from './timeline';

const COLOURS: Record<TokenKind, string> = {
  cacheRead: '#46a758',
  cacheCreation: '#f5a623',
  prompt: '#3e63dd',
  completion: '#8e4ec6',
};

const WIDTH = 900;
const LEFT = 160;
const RIGHT = 20;
const TOP = 40;
const BOTTOM = 50;

export function TimelineChart({ log }: { log: GenerationLog }) {
  const layout = timelineLayout(log);
  const plotWidth = WIDTH - LEFT - RIGHT;
  const rowHeight = layout.rows.length > 0 ? (layout.height - TOP - BOTTOM) / layout.rows.length : 0;
  const x = (s: number) => LEFT + (layout.span > 0 ? (s / layout.span) * plotWidth : 0);
  const ticks = Array.from({ length: 6 }, (_, i) => (layout.span * i) / 5);
  return (
    <svg
      role="img"
      aria-label={`Generation Run: ${readableTimestamp(log.timestamp)}`}
      width="100%"
      viewBox={`0 0 ${WIDTH} ${layout.height}`}
      data-testid="generation-timeline"
    >
      <text x={WIDTH / 2} y={20} textAnchor="middle" fontSize="14">
        Generation Run: {readableTimestamp(log.timestamp)}
      </text>
      {ticks.map((t) => (
        <g key={t}>
          <line x1={x(t)} x2={x(t)} y1={TOP} y2={layout.height - BOTTOM} stroke="#e0e0e0" />
          <text x={x(t)} y={layout.height - BOTTOM + 16} textAnchor="middle" fontSize="11">
            {t.toFixed(0)}
          </text>
        </g>
      ))}
      <text x={LEFT + plotWidth / 2} y={layout.height - 10} textAnchor="middle" fontSize="12">
        Time (seconds)
      </text>
      <text
        x={14}
        y={TOP + (layout.height - TOP - BOTTOM) / 2}
        fontSize="12"
        transform={`rotate(-90 14 ${TOP + (layout.height - TOP - BOTTOM) / 2})`}
        textAnchor="middle"
      >
        Components
      </text>
      {layout.rows.map((row, i) => {
        const y = TOP + i * rowHeight + rowHeight * 0.2;
        const h = rowHeight * 0.6;
        return (
          <g key={row.componentKey} data-row={row.componentKey}>
            <text x={LEFT - 8} y={y + h / 2 + 4} textAnchor="end" fontSize="11">
              {row.componentKey}
            </text>
            {row.bars.map((bar) => (
              <g key={bar.runFolder}>
                <rect x={x(bar.start)} y={y} width={Math.max(1, x(bar.end) - x(bar.start))} height={h} fill="#d0d0d0" />
                {bar.segments.map((s) => (
                  <rect
                    key={s.kind}
                    x={x(s.start)}
                    y={y}
                    width={Math.max(0, x(s.end) - x(s.start))}
                    height={h}
                    fill={COLOURS[s.kind]}
                  />
                ))}
                {bar.retried && (
                  <line x1={x(bar.end)} x2={x(bar.end)} y1={y - 3} y2={y + h + 3} stroke="#e5484d" strokeWidth="2" />
                )}
              </g>
            ))}
          </g>
        );
      })}
    </svg>
  );
}
