// A disabled button takes no pointer, so a tooltip on it would never open:
// this wrapper holds the tooltip instead, and takes the keyboard focus only
// while the control inside cannot.

import type { ComponentPropsWithRef, ReactNode } from 'react';

export function TooltipTarget({
  disabled,
  children,
  ...trigger
}: { disabled: boolean; children: ReactNode } & ComponentPropsWithRef<'span'>) {
  return (
    <span {...trigger} tabIndex={disabled ? 0 : -1} style={{ display: 'inline-flex' }}>
      {children}
    </span>
  );
}
