// The grid of cards: moved by dragging, resized by the right edge, hidden
// into the side list and shown again from it.

import 'react-grid-layout/css/styles.css';
import { IconButton, Text } from '@radix-ui/themes';
import { useState } from 'react';
import ReactGridLayout, { verticalCompactor, type Layout, type LayoutItem } from 'react-grid-layout';
import { applyGrid, COLUMNS, hideItem, showItem, snapWidth, type LayoutState } from './layoutModel';

export const GRID_WIDTH = 500;
export const ROW_HEIGHT = 52;
export const MARGIN = 6;

const percent = (w: number) => `width: ${Math.round((w / COLUMNS) * 100)}%`;

export interface GraphicalLayoutProps {
  state: LayoutState;
  names: Record<string, string>;
  onChange: (state: LayoutState) => void;
}

const fromGrid = (layout: Layout) => layout.map((item) => ({ id: item.i, x: item.x, y: item.y, w: item.w }));

export function GraphicalLayout({ state, names, onChange }: GraphicalLayoutProps) {
  const [resizing, setResizing] = useState<{ id: string; w: number } | null>(null);
  const layout: LayoutItem[] = state.items.map((item) => ({
    i: item.id,
    x: item.x,
    y: item.y,
    w: item.w,
    h: 1,
    minW: 3,
    maxW: COLUMNS,
    minH: 1,
    maxH: 1,
    resizeHandles: ['e'],
  }));
  const hidden = state.hidden;
  return (
    <div className="layout-graphical">
      <div className="layout-grid" style={{ width: GRID_WIDTH }} data-testid="layout-grid">
        <ReactGridLayout
          width={GRID_WIDTH}
          layout={layout}
          gridConfig={{ cols: COLUMNS, rowHeight: ROW_HEIGHT, margin: [MARGIN, MARGIN] }}
          dragConfig={{ enabled: true, bounded: true, cancel: '.layout-card-hide' }}
          resizeConfig={{ enabled: true, handles: ['e'] }}
          compactor={verticalCompactor}
          onResize={(_layout, _old, item) => item && setResizing({ id: item.i, w: snapWidth(item.w) })}
          onResizeStop={(next) => {
            setResizing(null);
            onChange(applyGrid(state, fromGrid(next)));
          }}
          onDragStop={(next) => onChange(applyGrid(state, fromGrid(next)))}
        >
          {state.items.map((item) => (
            <div key={item.id} className="layout-card" data-testid="layout-card" data-key={item.id}>
              <div className="layout-card-text">
                <Text size="2" weight="medium" truncate>
                  {names[item.id] ?? item.id}
                </Text>
                <Text size="1" color="gray">
                  {percent(resizing?.id === item.id ? resizing.w : item.w)}
                </Text>
              </div>
              <IconButton
                className="layout-card-hide"
                size="1"
                variant="ghost"
                aria-label="Hide component from app"
                title="Hide component from app"
                onClick={() => onChange(hideItem(state, item.id))}
              >
                ⊘
              </IconButton>
            </div>
          ))}
        </ReactGridLayout>
      </div>
      <aside className="layout-hidden" aria-label="Hidden">
        <Text as="div" size="2" weight="bold" mb="2">
          Hidden
        </Text>
        {hidden.length === 0 ? (
          <Text size="1" color="gray">
            No hidden components
          </Text>
        ) : (
          <ul>
            {hidden.map((key) => (
              <li key={key}>
                <button type="button" title="Click to show" onClick={() => onChange(showItem(state, key))}>
                  {names[key] ?? key}
                </button>
              </li>
            ))}
          </ul>
        )}
      </aside>
    </div>
  );
}
