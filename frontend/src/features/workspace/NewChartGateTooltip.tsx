// The tooltip of a control that makes a new chart: while the new-chart gate
// is on it tells why (a second line says what to do), else it shows the
// control's own hint, if any.

import { Text, Tooltip } from '@radix-ui/themes';
import type { ReactElement } from 'react';
import { TooltipTarget } from '../../ui/TooltipTarget';

// What the tooltip reads of the gate (the gate of shouldPreventNewCharts).
export interface NewChartGateView {
  prevented: boolean;
  tooltip?: string;
  tooltipDetail?: string;
}

export function NewChartGateTooltip({
  gate,
  hint,
  children,
}: {
  gate: NewChartGateView;
  hint?: string;
  children: ReactElement;
}) {
  if (!gate.prevented) return hint ? <Tooltip content={hint}>{children}</Tooltip> : children;
  const content = (
    <>
      <Text as="span" size="1" style={{ display: 'block' }}>
        {gate.tooltip}
      </Text>
      {gate.tooltipDetail && (
        <Text as="span" size="1" style={{ display: 'block' }}>
          {gate.tooltipDetail}
        </Text>
      )}
    </>
  );
  // The control is disabled while the gate is on, and a disabled button
  // takes no pointer: the wrapper holds the tooltip for it.
  return (
    <Tooltip content={content}>
      <TooltipTarget disabled>{children}</TooltipTarget>
    </Tooltip>
  );
}
