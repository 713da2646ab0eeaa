// A button that copies a text to the clipboard and says "Copied!" in its
// tooltip for a moment afterwards.

import { Button, Tooltip } from '@radix-ui/themes';
import { useEffect, useState } from 'react';
import { ShellWrapper } from '../shell/ShellWrapper';

export const COPIED_MS = 1500;

export function CopyButton({
  text,
  label,
  variant = 'soft',
  copiedMs = COPIED_MS,
}: {
  text: string;
  label: string;
  variant?: 'soft' | 'ghost';
  copiedMs?: number;
}) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), copiedMs);
    return () => clearTimeout(timer);
  }, [copied, copiedMs]);
  const copy = () =>
    ShellWrapper.writeClipboardText(text).then(
      () => setCopied(true),
      (error: unknown) => console.error('Failed to copy:', error),
    );
  return (
    <Tooltip content={copied ? 'Copied!' : label} open={copied || undefined}>
      <Button size="1" variant={variant} onClick={() => void copy()}>
        {label}
      </Button>
    </Tooltip>
  );
}
